/*
 * Turns PEM or PKCS#12 bytes into the CoreFoundation arrays that hold trust anchors or an
 * identity, a certificate paired with its private key. Anchors are built in memory, while a PEM
 * certificate and key go through a keychain, where the pair is then looked up. One static mutex
 * covers these operations, and the ECC fallback runs while its caller already holds it. Failures
 * are reported by the return code together with the thread's raised error. The two SecItem entry
 * points do no import and report the platform as unsupported.
 */
#include <nvx/io/keychain_import.h>

#include <nvx/io/pem.h>

#include <nvx/common/logging.h>
#include <nvx/common/mutex.h>
#include <nvx/common/string.h>

#include <platform/security.h>

#include <string.h>

/* Serialises every import into the platform's certificate store. */
static struct nvx_mutex s_sec_mutex = NVX_MUTEX_INIT;

/* CFRelease crashes on NULL, so exit paths use this for objects that may not have been created
   yet. */
void nvx_cf_release(CFTypeRef object) {
    if (object) {
        CFRelease(object);
    }
}

/* Decodes the PEM text into blocks and makes one certificate from each, in the order of the text.
   If decoding fails, *certs is not written; after that point it is written on success and on
   failure alike. */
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
    /* These callbacks make the array retain what is appended and release it when the array itself
       goes. */
    CFMutableArrayRef temp_cert_array = CFArrayCreateMutable(cf_alloc, (CFIndex)count, &kCFTypeArrayCallBacks);
    int rc = NVX_OP_SUCCESS;
    nvx_mutex_lock(&s_sec_mutex);
    for (size_t i = 0; i < count; ++i) {
        struct nvx_pem_object *pem_object = NULL;
        /* This points into the decoded list and is no copy, so it must not be used after the list
           is cleaned up. */
        nvx_array_list_get_at_ptr(&certificates, (void **)&pem_object, i);
        CFDataRef cert_blob = CFDataCreate(cf_alloc, pem_object->data.buffer, (CFIndex)pem_object->data.len);
        if (!cert_blob) {
            rc = nvx_raise_error(NVX_ERROR_OOM);
            break;
        }
        SecCertificateRef certificate = SecCertificateCreateWithData(cf_alloc, cert_blob);
        /* Our reference is dropped before the result is tested, so both outcomes release the blob. */
        CFRelease(cert_blob);
        /* A block that is no certificate must fail the import: an anchor list with a hole trusts nothing useful. */
        if (!certificate) {
            NVX_LOGF_ERROR(NVX_LS_IO_PKI, "static: failed to create certificate.");
            rc = nvx_raise_error(NVX_IO_FILE_VALIDATION_FAILURE);
            break;
        }
        /* The array takes its own reference, so ours is released next; keeping it would leak the
           certificate. */
        CFArrayAppendValue(temp_cert_array, certificate);
        CFRelease(certificate);
        if (!PlatformCollectionIsComplete(temp_cert_array)) {
            rc = nvx_raise_error(NVX_ERROR_OOM); /* an anchor left out for want of memory */
            break;
        }
    }
    /* Each break above lands here with the lock held. With three blocks and a bad second one, the
       array holds one certificate and rc is an error, and the caller still receives that array to
       release. */
    nvx_mutex_unlock(&s_sec_mutex);

    *certs = temp_cert_array;
    nvx_pem_objects_clean_up(&certificates);
    return rc;
}

/* The password of a keychain file named by the options: none is built in, and none is needed for one made
 * for the purpose; an empty password is given. */
static const char s_keychain_password[] = "";

/* Zeroed memory leaves the version, flags and access settings at their defaults. The passphrase is
   not retained, so the string must outlive the use of the returned struct. */
static SecItemImportExportKeyParameters s_import_parameters(CFStringRef passphrase) {
    SecItemImportExportKeyParameters parameters;
    memset(&parameters, 0, sizeof(parameters));
    parameters.passphrase = passphrase;
    return parameters;
}

/* Tries the decoded PEM blocks one by one until the keychain accepts one. It takes no lock itself:
   the caller in this file holds s_sec_mutex, and any other caller must keep imports apart too. The
   keychain stays the caller's to release. */
int nvx_import_ecc_key_into_keychain(
    struct nvx_allocator *alloc,
    CFAllocatorRef cf_alloc,
    const struct nvx_byte_cursor *private_key,
    const void *keychain) {
    struct nvx_array_list decoded;
    if (nvx_pem_objects_init_from_file_contents(&decoded, alloc, *private_key)) {
        NVX_LOGF_ERROR(NVX_LS_IO_PKI, "static: Failed to decode PEM private key to DER format.");
        return NVX_OP_ERR;
    }
    /* Failure is the starting value, so a text with no accepted block ends as an error. A refused
       block is logged but not raised, which leaves the caller to raise the error. */
    int result = NVX_OP_ERR;
    CFStringRef empty = CFStringCreateWithCString(cf_alloc, "", kCFStringEncodingUTF8);
    /* A key file may carry a parameters block ahead of the key. The first block is then refused,
       the second imported, and the result is success. */
    for (size_t i = 0; i < nvx_array_list_length(&decoded); ++i) {
        struct nvx_pem_object *pem_object = NULL;
        nvx_array_list_get_at_ptr(&decoded, (void **)&pem_object, i);
        CFDataRef key_data = CFDataCreate(cf_alloc, pem_object->data.buffer, (CFIndex)pem_object->data.len);
        if (!key_data) {
            NVX_LOGF_ERROR(NVX_LS_IO_PKI, "static: error in creating ECC key data system call.");
            continue;
        }
        /* Set again on each pass, because SecItemImport may write the format and type it found
           back into these variables. */
        SecExternalFormat format = kSecFormatOpenSSL;
        SecExternalItemType item_type = kSecItemTypePrivateKey;
        SecItemImportExportKeyParameters parameters = s_import_parameters(empty);
        OSStatus status = SecItemImport(key_data, NULL, &format, &item_type, 0, &parameters, keychain, NULL);
        CFRelease(key_data);
        /* A duplicate means the key is already in the keychain, which serves the caller just as
           well as a new import. */
        if (status == errSecSuccess || status == errSecDuplicateItem) {
            result = NVX_OP_SUCCESS;
            break;
        }
        NVX_LOGF_ERROR(NVX_LS_IO_PKI, "static: error importing ECC private key with OSStatus %d", (int)status);
    }
    nvx_cf_release(empty);
    nvx_pem_objects_clean_up(&decoded);
    return result;
}

/* The keychain that receives an import: the named file, unlocked, or the default one. */
static int s_open_keychain(const struct nvx_string *keychain_path, SecKeychainRef *keychain) {
    OSStatus status = 0;
    if (keychain_path) {
        status = SecKeychainOpen(nvx_string_c_str(keychain_path), keychain);
        if (status != errSecSuccess) {
            NVX_LOGF_ERROR(
                NVX_LS_IO_PKI,
                "static: error opening keychain \"%s\" with OSStatus %d",
                nvx_string_c_str(keychain_path),
                (int)status);
            return nvx_raise_error(NVX_ERROR_SYS_CALL_FAILURE);
        }
        /* The last argument makes the call use the password passed here instead of asking the
           user. */
        status = SecKeychainUnlock(*keychain, (uint32_t)strlen(s_keychain_password), s_keychain_password, true);
        if (status != errSecSuccess) {
            NVX_LOGF_ERROR(
                NVX_LS_IO_PKI,
                "static: error unlocking keychain \"%s\" with OSStatus %d",
                nvx_string_c_str(keychain_path),
                (int)status);
            /* The caller releases the keychain only after a successful return, so the reference
               from the open must be dropped here. */
            nvx_cf_release(*keychain);
            *keychain = NULL;
            return nvx_raise_error(NVX_ERROR_SYS_CALL_FAILURE);
        }
        return NVX_OP_SUCCESS;
    }
    /* The copy call returns a reference of its own, as the open above does, so the caller releases
       the keychain the same way in both cases. */
    status = SecKeychainCopyDefault(keychain);
    if (status != errSecSuccess) {
        NVX_LOGF_ERROR(NVX_LS_IO_PKI, "static: error opening the default keychain with OSStatus %d", (int)status);
        return nvx_raise_error(NVX_ERROR_SYS_CALL_FAILURE);
    }
    return NVX_OP_SUCCESS;
}

/* The certificate a previous import left in the keychain, made again from the text's first block. */
static SecCertificateRef s_certificate_from_text(
    struct nvx_allocator *alloc,
    CFAllocatorRef cf_alloc,
    const struct nvx_byte_cursor *public_cert_chain) {
    struct nvx_array_list cert_chain_list;
    if (nvx_pem_objects_init_from_file_contents(&cert_chain_list, alloc, *public_cert_chain)) {
        NVX_LOGF_ERROR(NVX_LS_IO_PKI, "static: decoding certificate PEM failed.");
        return NULL;
    }
    SecCertificateRef certificate = NULL;
    /* Starts as NULL and is tested below in place of the getter's return value, so a list without
       a first block ends in the error branch. */
    struct nvx_pem_object *root = NULL;
    nvx_array_list_get_at_ptr(&cert_chain_list, (void **)&root, 0);
    CFDataRef root_data = root ? CFDataCreate(cf_alloc, root->data.buffer, (CFIndex)root->data.len) : NULL;
    if (!root_data) {
        NVX_LOGF_ERROR(NVX_LS_IO_PKI, "static: failed creating root cert data.");
        nvx_raise_error(NVX_ERROR_SYS_CALL_FAILURE);
    } else {
        /* The reference made here passes to the caller, which must release it. NULL is returned
           with an error already raised. */
        certificate = SecCertificateCreateWithData(cf_alloc, root_data);
        CFRelease(root_data);
        if (!certificate) {
            NVX_LOGF_ERROR(NVX_LS_IO_PKI, "static: failed to create certificate.");
            nvx_raise_error(NVX_IO_FILE_VALIDATION_FAILURE);
        }
    }
    nvx_pem_objects_clean_up(&cert_chain_list);
    return certificate;
}

/* Imports certificate and key into a keychain, then asks for the identity that joins them. The
   certificate that matches the key must come first in the chain, since the first one is used for
   the lookup. A NULL keychain_path selects the default keychain. *identity is written only at the
   end, so after a failure it keeps its old value. */
int nvx_import_public_and_private_keys_to_identity(
    struct nvx_allocator *alloc,
    CFAllocatorRef cf_alloc,
    const struct nvx_byte_cursor *public_cert_chain,
    const struct nvx_byte_cursor *private_key,
    CFArrayRef *identity,
    const struct nvx_string *keychain_path) {
    int result = NVX_OP_ERR;
    CFDataRef cert_data = CFDataCreate(cf_alloc, public_cert_chain->ptr, (CFIndex)public_cert_chain->len);
    if (!cert_data) {
        NVX_LOGF_ERROR(NVX_LS_IO_PKI, "static: failed creating public cert chain data.");
        return nvx_raise_error(NVX_ERROR_SYS_CALL_FAILURE);
    }
    CFDataRef key_data = CFDataCreate(cf_alloc, private_key->ptr, (CFIndex)private_key->len);
    if (!key_data) {
        NVX_LOGF_ERROR(NVX_LS_IO_PKI, "static: failed creating private key data.");
        CFRelease(cert_data);
        return nvx_raise_error(NVX_ERROR_SYS_CALL_FAILURE);
    }
    /* Up to this point the lock is not held, so the early returns release by hand and must not
       jump to done, which unlocks. */
    SecKeychainRef keychain = NULL;
    if (s_open_keychain(keychain_path, &keychain)) {
        CFRelease(cert_data);
        CFRelease(key_data);
        return NVX_OP_ERR;
    }

    CFStringRef empty = CFStringCreateWithCString(cf_alloc, "", kCFStringEncodingUTF8);
    SecItemImportExportKeyParameters parameters = s_import_parameters(empty);
    /* These start as NULL before the first jump to done, which releases them whether or not they
       were filled. */
    CFArrayRef cert_import_output = NULL;
    CFArrayRef key_import_output = NULL;
    SecCertificateRef certificate = NULL;

    /* Held from the first import through the identity lookup, so no other import in this file can
       change the keychain in between. */
    nvx_mutex_lock(&s_sec_mutex);
    /* With an unknown format the import works out the encoding by itself. */
    SecExternalFormat format = kSecFormatUnknown;
    SecExternalItemType item_type = kSecItemTypeCertificate;
    OSStatus cert_status =
        SecItemImport(cert_data, NULL, &format, &item_type, 0, &parameters, keychain, &cert_import_output);
    /* The certificate import may have overwritten both variables with what it found, so they are
       set afresh for the key. */
    format = kSecFormatUnknown;
    item_type = kSecItemTypePrivateKey;
    OSStatus key_status = SecItemImport(key_data, NULL, &format, &item_type, 0, &parameters, keychain, &key_import_output);

    /* A duplicate certificate is no failure here; it only changes where the certificate object
       comes from further down. */
    if (cert_status != errSecSuccess && cert_status != errSecDuplicateItem) {
        NVX_LOGF_ERROR(NVX_LS_IO_PKI, "static: error importing certificate with OSStatus %d", (int)cert_status);
        nvx_raise_error(NVX_IO_FILE_VALIDATION_FAILURE);
        goto done;
    }
    /* The general import could not read this key, so its PEM blocks are decoded and offered one at
       a time as OpenSSL keys. Other failures are not retried. */
    if (key_status == errSecUnknownFormat) {
        NVX_LOGF_TRACE(NVX_LS_IO_PKI, "static: error reading private key format, try ECC key format.");
        if (nvx_import_ecc_key_into_keychain(alloc, cf_alloc, private_key, keychain)) {
            nvx_raise_error(NVX_IO_FILE_VALIDATION_FAILURE);
            goto done;
        }
    } else if (key_status != errSecSuccess && key_status != errSecDuplicateItem) {
        NVX_LOGF_ERROR(NVX_LS_IO_PKI, "static: error importing private key with OSStatus %d", (int)key_status);
        nvx_raise_error(NVX_IO_FILE_VALIDATION_FAILURE);
        goto done;
    }

    /* A refused duplicate leaves no new item to take from the import output, so an equal
       certificate is built from the text and used to find the stored pair. */
    if (cert_status == errSecDuplicateItem) {
        NVX_LOGF_INFO(
            NVX_LS_IO_PKI,
            "static: certificate has an existing certificate-key pair that was previously imported into the "
            "Keychain.  Using key from Keychain instead of the one provided.");
        certificate = s_certificate_from_text(alloc, cf_alloc, public_cert_chain);
    } else if (cert_import_output && CFArrayGetCount(cert_import_output) > 0) {
        /* The array only lends its element. Without this retain, releasing both the certificate
           and the array at done would drop one reference too many. */
        certificate = CFRetain(CFArrayGetValueAtIndex(cert_import_output, 0));
    } else {
        NVX_LOGF_ERROR(NVX_LS_IO_PKI, "static: failed to create certificate.");
        nvx_raise_error(NVX_IO_FILE_VALIDATION_FAILURE);
    }
    /* Whichever branch left this NULL has already raised the error, so none is raised here. */
    if (!certificate) {
        goto done;
    }

    SecIdentityRef identity_ref = NULL;
    /* Searches the keychain for the private key that belongs to the certificate's public key,
       which is why both imports must come first. */
    OSStatus status = SecIdentityCreateWithCertificate(keychain, certificate, &identity_ref);
    if (status != errSecSuccess || !identity_ref) {
        NVX_LOGF_ERROR(NVX_LS_IO_PKI, "static: error creating identity with OSStatus %d", (int)status);
        nvx_raise_error(NVX_ERROR_SYS_CALL_FAILURE);
        goto done;
    }
    const void *values[] = {identity_ref};
    *identity = CFArrayCreate(cf_alloc, values, 1, &kCFTypeArrayCallBacks);
    /* The one place where the result turns to success; each earlier jump leaves it as an error. */
    result = NVX_OP_SUCCESS;

/* Success falls through to here as well. The lock is held on every path in, and objects that may
   be NULL go through nvx_cf_release, while the two data objects are known to exist. */
done:
    nvx_mutex_unlock(&s_sec_mutex);
    nvx_cf_release(certificate);
    nvx_cf_release(cert_import_output);
    nvx_cf_release(key_import_output);
    nvx_cf_release(keychain);
    nvx_cf_release(empty);
    CFRelease(cert_data);
    CFRelease(key_data);
    return result;
}

/* Unpacks a PKCS#12 bundle with its password and wraps the identity of its first item in a
   one-element array. No keychain is opened here, unlike in the PEM path. */
int nvx_import_pkcs12_to_identity(
    CFAllocatorRef cf_alloc,
    const struct nvx_byte_cursor *pkcs12_cursor,
    const struct nvx_byte_cursor *password,
    CFArrayRef *identity) {
    CFDataRef pkcs12_data = CFDataCreate(cf_alloc, pkcs12_cursor->ptr, (CFIndex)pkcs12_cursor->len);
    if (!pkcs12_data) {
        return nvx_raise_error(NVX_ERROR_SYS_CALL_FAILURE);
    }
    /* An empty password gets a real empty string object, so the pointer, which may be NULL at
       length 0, is not read. Other bytes must be valid UTF-8, or the result is NULL. */
    CFStringRef password_ref = password->len
                                   ? CFStringCreateWithBytes(
                                         cf_alloc, password->ptr, (CFIndex)password->len, kCFStringEncodingUTF8, false)
                                   : CFStringCreateWithCString(cf_alloc, "", kCFStringEncodingUTF8);
    if (!password_ref) {
        CFRelease(pkcs12_data);
        /* A password that is no text cannot open the file. */
        return nvx_raise_error(NVX_IO_FILE_VALIDATION_FAILURE);
    }
    /* SecPKCS12Import takes the password through an options dictionary, under this key. */
    const void *keys[] = {kSecImportExportPassphrase};
    const void *values[] = {password_ref};
    CFDictionaryRef options =
        CFDictionaryCreate(cf_alloc, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFArrayRef items = NULL;
    /* Only the import itself needs the lock; the data, options and results are local to this call. */
    nvx_mutex_lock(&s_sec_mutex);
    OSStatus status = SecPKCS12Import(pkcs12_data, options, &items);
    nvx_mutex_unlock(&s_sec_mutex);
    int result = NVX_OP_SUCCESS;
    if (status != errSecSuccess) {
        NVX_LOGF_ERROR(NVX_LS_IO_PKI, "static: error importing pkcs#12 certificate OSStatus %d", (int)status);
        /* The caller's message shows the raised error: it must be this failure's, not a stale one. */
        result = nvx_raise_error(NVX_IO_FILE_VALIDATION_FAILURE);
    } else if (items && CFArrayGetCount(items) > 0) {
        /* The item and its identity are borrowed from items, so the new array must take its own
           reference before items is released below. */
        CFDictionaryRef item = CFArrayGetValueAtIndex(items, 0);
        const void *identity_ref = CFDictionaryGetValue(item, kSecImportItemIdentity);
        if (identity_ref) {
            const void *identities[] = {identity_ref};
            *identity = CFArrayCreate(cf_alloc, identities, 1, &kCFTypeArrayCallBacks);
        }
    }
    /* After a failed import this can still be NULL, hence the tolerant release. */
    nvx_cf_release(items);
    CFRelease(options);
    CFRelease(password_ref);
    CFRelease(pkcs12_data);
    return result;
}

/* Reads none of its arguments and leaves *secitem_identity unwritten, so a caller must go by the
   return value. */
int nvx_secitem_import_cert_and_key(
    struct nvx_allocator *alloc,
    CFAllocatorRef cf_alloc,
    const struct nvx_byte_cursor *public_cert_chain,
    const struct nvx_byte_cursor *private_key,
    void **secitem_identity,
    const struct nvx_secitem_options *secitem_options) {
    (void)alloc;
    (void)cf_alloc;
    (void)public_cert_chain;
    (void)private_key;
    (void)secitem_identity;
    (void)secitem_options;
    return nvx_raise_error(NVX_ERROR_PLATFORM_NOT_SUPPORTED);
}

/* Fails in the same way as the certificate and key variant, whatever the bundle or password holds. */
int nvx_secitem_import_pkcs12(
    CFAllocatorRef cf_alloc,
    const struct nvx_byte_cursor *pkcs12_cursor,
    const struct nvx_byte_cursor *password,
    void **secitem_identity) {
    (void)cf_alloc;
    (void)pkcs12_cursor;
    (void)password;
    (void)secitem_identity;
    return nvx_raise_error(NVX_ERROR_PLATFORM_NOT_SUPPORTED);
}
