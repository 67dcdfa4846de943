/*
 * Reads single fields out of a connection record and hands them back as the return value or
 * through an out pointer. The two getters with out pointers refuse to report a group or policy
 * that is still NULL and leave the output untouched then. The pointers returned are the record's
 * own, not copies.
 */
#include "vrix/vrix_connection.h"

#include "vrix/vrix_errno.h"

/* Getters over the connection fields the foundations read; the protocol engine replaces the
 * record and keeps these names. */

int vrix_connection_get_actual_protocol_version(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    return conn->actual_protocol_version;
}

const char *vrix_connection_get_cipher(struct vrix_connection *conn)
{
    VRIX_ENSURE_PTR(conn != NULL, VRIX_ERR_NULL);
    return conn->cipher_name;
}

int vrix_connection_get_key_exchange_group(struct vrix_connection *conn, const char **group_name)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(group_name);
    VRIX_ENSURE(conn->key_exchange_group != NULL, VRIX_ERR_INVALID_STATE);
    *group_name = conn->key_exchange_group;
    return 0;
}

int vrix_connection_get_security_policy(struct vrix_connection *conn,
                                        const struct vrix_security_policy **policy)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(policy);
    VRIX_ENSURE(conn->security_policy != NULL, VRIX_ERR_INVALID_SECURITY_POLICY);
    *policy = conn->security_policy;
    return 0;
}

const char *vrix_find_version_from_security_policy(const struct vrix_security_policy *policy)
{
    (void) policy;
    /* The policy is not looked at, so the answer is the same for NULL as for a real policy. */
    return "unknown";
}
