// libFuzzer target of the topic validators: any bytes are judged without a crash, a valid topic name
// is a valid filter too, and whatever either accepts holds no zero byte and is valid UTF-8 by the
// library's own check.

#include <nvx/common/byte_buf.h>
#include <nvx/mqtt/mqtt.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    nvx_byte_cursor topic = nvx_byte_cursor_from_array(data, size);
    const bool name = nvx_mqtt_is_valid_topic(&topic);
    const bool filter = nvx_mqtt_is_valid_topic_filter(&topic);
    if (name && !filter) {
        std::abort();  // a topic name without wildcards is always a valid filter
    }
    if (name && (std::memchr(data, '+', size) || std::memchr(data, '#', size))) {
        std::abort();  // wildcards belong to filters only
    }
    if ((name || filter) && (size == 0 || size > 65535 || std::memchr(data, 0, size) ||
                             nvx_mqtt_validate_utf8_text(topic) != NVX_OP_SUCCESS)) {
        std::abort();
    }
    return 0;
}
