/*
 * Caches whether the crypto library runs in FIPS mode, so vrix_fips_init must run before the
 * cached answer means anything.
 */
#include "vrix/vrix_fips.h"

#include <openssl/crypto.h>

#include "vrix/vrix_errno.h"
#include "vrix/vrix_safety.h"

/* Fixed once at library start-up from the crypto library's own answer, read everywhere after. */
static bool vrix_fips_mode_enabled = false;

bool vrix_libcrypto_is_fips(void)
{
    return FIPS_mode() == 1;
}

int vrix_fips_init(void)
{
    vrix_fips_mode_enabled = vrix_libcrypto_is_fips();
    return 0;
}

bool vrix_is_in_fips_mode(void)
{
    return vrix_fips_mode_enabled;
}

int vrix_fips_set_mode_for_test(bool enabled)
{
    VRIX_ENSURE(vrix_in_test(), VRIX_ERR_NOT_IN_TEST);
    vrix_fips_mode_enabled = enabled;
    return 0;
}

int vrix_get_fips_mode(vrix_fips_mode *fips_mode)
{
    VRIX_ENSURE_REF(fips_mode);
    *fips_mode = VRIX_FIPS_MODE_DISABLED;
    /* The output is already set to disabled here, so a caller that ignores this error still reads
       a defined value. */
    VRIX_ENSURE(vrix_is_initialized(), VRIX_ERR_NOT_INITIALIZED);
    if (vrix_is_in_fips_mode()) {
        *fips_mode = VRIX_FIPS_MODE_ENABLED;
    }
    return 0;
}
