/*
 * Builds ClientHello messages for tests and owns the records parsed from them. A test adjusts the
 * builder's fields, then takes either the bare body, to place in a connection's handshake buffer,
 * or the full message with its handshake header, for the free-standing parser. Lengths are
 * computed from the fields while the contents are not checked, so malformed hellos can be made as
 * easily as valid ones. The free functions produce extension bodies to pass to the builder.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vrix/vrix_client_hello.h"

// Releases a free-standing ClientHello record.
struct ChFree {
    // The free function takes the address of a pointer and clears it. Here that is the by-value
    // parameter, which unique_ptr does not need afterwards.
    void operator()(vrix_client_hello *ch) const { (void) vrix_client_hello_free(&ch); }
};
using ChPtr = std::unique_ptr<vrix_client_hello, ChFree>;

// Builds ClientHello bodies field by field; extensions keep their order.
struct HelloBuilder {
    std::vector<uint8_t> version = { 3, 3 };
    std::vector<uint8_t> random;
    std::vector<uint8_t> session_id;
    std::vector<uint8_t> suites = { 0xC0, 0x2B, 0xC0, 0x2F, 0x00, 0x9C };
    std::vector<uint8_t> compression = { 0 };
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> extensions;
    // When set, written in place of the extension block built from `extensions`.
    std::vector<uint8_t> raw_extensions;

    // A fixed random of 0x10 to 0x2F: two builders give identical hellos, and a shifted copy would
    // be noticed.
    HelloBuilder()
    {
        for (int i = 0; i < 32; i++) {
            random.push_back(uint8_t(0x10 + i));
        }
    }
    // Does not look for an existing entry, so adding a type twice puts it on the wire twice.
    void add(uint16_t type, std::vector<uint8_t> body) { extensions.emplace_back(type, std::move(body)); }
    // Replaces the body in place, so the extension keeps its position; a missing type is appended.
    void set(uint16_t type, std::vector<uint8_t> body)
    {
        for (auto &e : extensions) {
            if (e.first == type) {
                e.second = std::move(body);
                return;
            }
        }
        add(type, std::move(body));
    }
    // Removes the first match and returns at once, since erase invalidates the iterator.
    void remove(uint16_t type)
    {
        for (auto it = extensions.begin(); it != extensions.end(); ++it) {
            if (it->first == type) {
                extensions.erase(it);
                return;
            }
        }
    }
    // Big-endian, as TLS writes integers. Values above 65535 lose their upper bits.
    static void u16(std::vector<uint8_t> &out, size_t v)
    {
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v));
    }
    std::vector<uint8_t> extensions_block() const
    {
        // Raw bytes must bring their own two-byte length. An empty vector counts as unset, and
        // with no extensions the result is then 00 00, not an absent block.
        if (!raw_extensions.empty()) {
            return raw_extensions;
        }
        std::vector<uint8_t> inner;
        for (const auto &e : extensions) {
            u16(inner, e.first);
            u16(inner, e.second.size());
            inner.insert(inner.end(), e.second.begin(), e.second.end());
        }
        std::vector<uint8_t> block;
        u16(block, inner.size());
        block.insert(block.end(), inner.begin(), inner.end());
        return block;
    }
    std::vector<uint8_t> body() const
    {
        std::vector<uint8_t> b = version;
        b.insert(b.end(), random.begin(), random.end());
        // One length byte: 33 is written as is, which lets tests exceed the limit of 32, but 256
        // would wrap to 0.
        b.push_back(uint8_t(session_id.size()));
        b.insert(b.end(), session_id.begin(), session_id.end());
        u16(b, suites.size());
        b.insert(b.end(), suites.begin(), suites.end());
        b.push_back(uint8_t(compression.size()));
        b.insert(b.end(), compression.begin(), compression.end());
        std::vector<uint8_t> ext = extensions_block();
        b.insert(b.end(), ext.begin(), ext.end());
        return b;
    }
    std::vector<uint8_t> message() const
    {
        std::vector<uint8_t> b = body();
        // Type 1 and a 24-bit length, so a 300-byte body starts with 01 00 01 2C.
        std::vector<uint8_t> m = { 1, uint8_t(b.size() >> 16), uint8_t(b.size() >> 8), uint8_t(b.size()) };
        m.insert(m.end(), b.begin(), b.end());
        return m;
    }
};

// A server name list with one entry of type 0 (host name). "a.example" has 9 bytes, its entry 1 +
// 2 + 9 = 12, so the body starts 00 0C 00 00 09.
inline std::vector<uint8_t> sni_body(const std::string &name)
{
    std::vector<uint8_t> entry = { 0 };
    HelloBuilder::u16(entry, name.size());
    entry.insert(entry.end(), name.begin(), name.end());
    std::vector<uint8_t> body;
    HelloBuilder::u16(body, entry.size());
    body.insert(body.end(), entry.begin(), entry.end());
    return body;
}

// The list length counts bytes, not groups: { 29, 23 } becomes 00 04 00 1D 00 17.
inline std::vector<uint8_t> groups_body(const std::vector<uint16_t> &groups)
{
    std::vector<uint8_t> body;
    HelloBuilder::u16(body, groups.size() * 2);
    for (uint16_t g : groups) {
        HelloBuilder::u16(body, g);
    }
    return body;
}
