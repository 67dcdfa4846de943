/*
 * The compute service's instance families: the largest network throughput of each family, the vCPU count of its
 * largest size, and for a few families the instance type that has a recommended transfer configuration.
 */

#include <nvx/zib/private/platform_info_seams.h>

#include <stddef.h>

static const struct nvx_zib_cx9_instance_family s_cx9_instance_type_table[] = {
    {"gp4d", 10.0, 48, false, NULL},
    {"gp4g", 10.0, 96, false, NULL},
    {"gp4i", 10.0, 96, false, NULL},
    {"gp5", 25.0, 192, false, NULL},
    {"gp5dn", 50.0, 64, false, NULL},
    {"gp6", 50.0, 48, false, NULL},
    {"gp6a", 50.0, 96, false, NULL},
    {"gp6n", 100.0, 48, false, NULL},
    {"gp6i", 50.0, 48, false, NULL},
    {"gp7a", 100.0, 192, false, NULL},
    {"gp7n", 200.0, 192, true, "gp7n.48xlarge"},
    {"gp7g", 100.0, 64, false, NULL},
    {"gp8a", 200.0, 48, false, NULL},
    {"gp8n", 400.0, 64, true, "gp8n.16xlarge"},
    {"cp4", 10.0, 96, false, NULL},
    {"cp4dn", 20.0, 128, false, NULL},
    {"cp4i", 10.0, 64, false, NULL},
    {"cp5", 25.0, 192, false, NULL},
    {"cp5a", 25.0, 48, false, NULL},
    {"cp5n", 50.0, 96, false, NULL},
    {"cp5dn", 50.0, 64, false, NULL},
    {"cp5g", 25.0, 128, false, NULL},
    {"cp6", 50.0, 192, false, NULL},
    {"cp6d", 50.0, 192, false, NULL},
    {"cp6dn", 100.0, 48, false, NULL},
    {"cp6g", 50.0, 96, false, NULL},
    {"cp6i", 50.0, 192, false, NULL},
    {"cp7a", 100.0, 96, false, NULL},
    {"cp7dn", 200.0, 48, true, "cp7dn.12xlarge"},
    {"cp7i", 100.0, 96, false, NULL},
    {"cp8", 200.0, 64, false, NULL},
    {"cp8a", 200.0, 96, false, NULL},
    {"cp8n", 400.0, 64, true, "cp8n.16xlarge"},
    {"cp8i", 200.0, 128, false, NULL},
    {"mr4a", 10.0, 64, false, NULL},
    {"mr4dn", 20.0, 64, false, NULL},
    {"mr4g", 10.0, 64, false, NULL},
    {"mr5", 25.0, 64, false, NULL},
    {"mr5n", 50.0, 96, false, NULL},
    {"mr6", 50.0, 96, false, NULL},
    {"mr7a", 100.0, 96, false, NULL},
    {"mr7n", 200.0, 128, true, "mr7n.32xlarge"},
    {"mr7g", 100.0, 48, false, NULL},
    {"mr8", 200.0, 128, false, NULL},
    {"mr8d", 200.0, 192, false, NULL},
    {"mr8dn", 400.0, 48, true, "mr8dn.12xlarge"},
    {"st4", 10.0, 48, false, NULL},
    {"st4d", 10.0, 64, false, NULL},
    {"st4dn", 20.0, 96, false, NULL},
    {"st4g", 10.0, 96, false, NULL},
    {"st5d", 25.0, 128, false, NULL},
    {"st5g", 25.0, 128, false, NULL},
    {"st5i", 25.0, 64, false, NULL},
    {"st6", 50.0, 192, false, NULL},
    {"st7", 100.0, 48, false, NULL},
    {"st7a", 100.0, 192, false, NULL},
    {"st7dn", 200.0, 96, true, "st7dn.24xlarge"},
    {"st7g", 100.0, 96, false, NULL},
    {"st7i", 100.0, 96, false, NULL},
    {"st8", 200.0, 48, false, NULL},
    {"st8a", 200.0, 96, false, NULL},
    {"st8d", 200.0, 48, false, NULL},
    {"st8i", 200.0, 96, false, NULL},
    {"ax4", 20.0, 192, false, NULL},
    {"ax4a", 20.0, 48, false, NULL},
    {"ax4n", 40.0, 48, false, NULL},
    {"ax4d", 20.0, 192, false, NULL},
    {"ax4g", 20.0, 64, false, NULL},
    {"ax5a", 50.0, 48, false, NULL},
    {"ax5n", 100.0, 128, false, NULL},
    {"ax5dn", 100.0, 64, false, NULL},
    {"ax5i", 50.0, 64, false, NULL},
    {"ax6a", 100.0, 48, false, NULL},
    {"ax6n", 200.0, 128, false, NULL},
    {"ax6d", 100.0, 96, false, NULL},
    {"ax6dn", 200.0, 48, false, NULL},
    {"ax7", 200.0, 192, false, NULL},
    {"ax7d", 200.0, 64, false, NULL},
    {"ax8", 400.0, 48, false, NULL},
    {"ax8a", 400.0, 64, false, NULL},
    {"ax8n", 800.0, 64, true, "ax8n.16xlarge"},
    {"ax8d", 400.0, 64, false, NULL},
    {"ax8g", 400.0, 192, false, NULL},
    {"hx4a", 20.0, 192, false, NULL},
    {"hx4d", 20.0, 96, false, NULL},
    {"hx4dn", 40.0, 192, false, NULL},
    {"hx4g", 20.0, 192, false, NULL},
    {"hx4i", 20.0, 64, false, NULL},
    {"hx5", 50.0, 96, false, NULL},
    {"hx5a", 50.0, 192, false, NULL},
    {"hx6", 100.0, 64, false, NULL},
    {"hx6a", 100.0, 192, false, NULL},
    {"hx6n", 200.0, 96, false, NULL},
    {"hx6d", 100.0, 96, false, NULL},
    {"hx6dn", 200.0, 128, false, NULL},
    {"hx6g", 100.0, 192, false, NULL},
    {"hx7d", 200.0, 48, false, NULL},
    {"hx7dn", 400.0, 96, true, "hx7dn.24xlarge"},
    {"hx7g", 200.0, 128, false, NULL},
    {"hx8a", 400.0, 128, false, NULL},
    {"hx8n", 800.0, 128, false, NULL},
    {"hx8g", 400.0, 48, false, NULL},
};

size_t nvx_zib_cx9_instance_family_count(void) {
    return sizeof(s_cx9_instance_type_table) / sizeof(s_cx9_instance_type_table[0]);
}

const struct nvx_zib_cx9_instance_family *nvx_zib_cx9_instance_family_at(size_t index) {
    return index < nvx_zib_cx9_instance_family_count() ? &s_cx9_instance_type_table[index] : NULL;
}

const struct nvx_zib_cx9_instance_family *nvx_zib_find_cx9_instance_family(struct nvx_byte_cursor instance_type) {
    for (size_t i = 0; i < nvx_zib_cx9_instance_family_count(); ++i) {
        struct nvx_byte_cursor family = nvx_byte_cursor_from_c_str(s_cx9_instance_type_table[i].family);
        if (instance_type.len > family.len && nvx_byte_cursor_starts_with(&instance_type, &family) &&
            instance_type.ptr[family.len] == '.') {
            return &s_cx9_instance_type_table[i];
        }
    }
    return NULL;
}
