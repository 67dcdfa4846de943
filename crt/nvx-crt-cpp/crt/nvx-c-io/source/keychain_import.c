#include <nvx/io/keychain_import.h>

#include <nvx/io/pem.h>

#include <nvx/common/logging.h>
#include <nvx/common/mutex.h>

#include <platform/security.h>

/* Serialises every import into the platform's certificate store. */
static struct nvx_mutex s_sec_mutex = NVX_MUTEX_INIT;

void nvx_cf_release(CFTypeRef object) {
    if (object) {
        CFRelease(object);
    }
}

int nvx_import_trusted_certificates(
    struct nvx_allocator *alloc,
    CFAllocatorRef cf_alloc,
    const struct nvx_byte_cursor *certificates_blob,
    CFArrayRef *certs) {
    struct nvx_array_list certificates;
    if (nvx_pem_objects_init_from_file_contents(&certificates, alloc, *certificates_blob)) {
        NVX_LOGF_ERROR(NVX_LS_IO_PKI, "static: decoding CA PEM failed.");
        return NVX_OP_ERR;
    }

    size_t count = nvx_array_list_length(&certificates);
    CFMutableArrayRef temp_cert_array = CFArrayCreateMutable(cf_alloc, (CFIndex)count, &kCFTypeArrayCallBacks);
    int rc = NVX_OP_SUCCESS;
    nvx_mutex_lock(&s_sec_mutex);
    for (size_t i = 0; i < count; ++i) {
        struct nvx_pem_object *pem_object = NULL;
        nvx_array_list_get_at_ptr(&certificates, (void **)&pem_object, i);
        CFDataRef cert_blob = CFDataCreate(cf_alloc, pem_object->data.buffer, (CFIndex)pem_object->data.len);
        if (!cert_blob) {
            rc = nvx_raise_error(NVX_ERROR_OOM);
            break;
        }
        SecCertificateRef certificate = SecCertificateCreateWithData(cf_alloc, cert_blob);
        CFRelease(cert_blob);
        /* A block that is no certificate must fail the import: an anchor list with a hole trusts nothing useful. */
        if (!certificate) {
            NVX_LOGF_ERROR(NVX_LS_IO_PKI, "static: failed to create certificate.");
            rc = nvx_raise_error(NVX_IO_FILE_VALIDATION_FAILURE);
            break;
        }
        CFArrayAppendValue(temp_cert_array, certificate);
        CFRelease(certificate);
    }
    nvx_mutex_unlock(&s_sec_mutex);

    *certs = temp_cert_array;
    nvx_pem_objects_clean_up(&certificates);
    return rc;
}
