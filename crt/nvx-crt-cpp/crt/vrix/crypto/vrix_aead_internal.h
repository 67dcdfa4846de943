/* Seal and open shared by the AEAD record ciphers. */
#ifndef VRIX_AEAD_INTERNAL_H
#define VRIX_AEAD_INTERNAL_H

#include "vrix/vrix_cipher.h"

#define VRIX_AEAD_TAG_LEN 16
/* Seal and open refuse an IV of another length, so a cipher's fixed and record IV sizes must
   together give 12. */
#define VRIX_AEAD_NONCE_LEN 12

int vrix_aead_seal(struct vrix_session_key *key, struct vrix_blob *iv, struct vrix_blob *aad, struct vrix_blob *in,
                   struct vrix_blob *out);
int vrix_aead_open(struct vrix_session_key *key, struct vrix_blob *iv, struct vrix_blob *aad, struct vrix_blob *in,
                   struct vrix_blob *out);

#endif
