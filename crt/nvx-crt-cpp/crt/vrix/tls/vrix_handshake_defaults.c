/* Handshake steps whose full forms live with other layers. These weak definitions do what a
 * handshake without those features does; a layer's own definition replaces its entries when it
 * is linked in. The PSK, session-cache and early-data layers now provide their own, so none is
 * left here. */
#include "vrix/vrix_client_hello.h"
#include "vrix/vrix_client_key_exchange.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_pkey.h"
#include "vrix/vrix_signature_scheme.h"
