/* Certificate policy processing over a built chain. The valid policy tree is kept as one level
 * per certificate: each level holds its policies sorted by identifier, each node names its
 * parents by identifier, and anyPolicy is a flag of the level, never a node. Nodes are not
 * pruned while the chain is processed; the final check walks back from the leaf only, so the
 * work grows with the size of the extensions, not with products of them. */
#include <string.h>

#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/obj.h>

#include "../internal.h"
#include "internal.h"

/* One policy within a level. The node owns its identifier and its list of parent identifiers;
   parents are looked up by value in the previous level, so no pointers link the levels. */
typedef struct {
  ASN1_OBJECT *policy;
  /* Empty when the node was derived from anyPolicy; otherwise the policies of the previous level
     that lead to it. */
  STACK_OF(ASN1_OBJECT) *parent_policies;
  /* Set when the certificate maps this policy to others, so that it does not also carry over under
     its own name. */
  int mapped;
  /* Used only by has_explicit_policy, to mark nodes that lead to the leaf's level. */
  int reachable;
} X509_POLICY_NODE;

DEFINE_STACK_OF(X509_POLICY_NODE)

typedef struct {
  STACK_OF(X509_POLICY_NODE) *nodes;
  /* Stands for an anyPolicy node. A level with this flag and no nodes is therefore not empty. */
  int has_any_policy;
} X509_POLICY_LEVEL;

DEFINE_STACK_OF(X509_POLICY_LEVEL)

static void set_cmp_func(OPENSSL_STACK *sk, OPENSSL_sk_cmp_func cmp) {
  (void)OPENSSL_sk_set_cmp_func(sk, cmp);
}

static int is_any_policy(const ASN1_OBJECT *obj) { return OBJ_obj2nid(obj) == NID_anyPolicy; }

static void x509_policy_node_free(X509_POLICY_NODE *node) {
  if (node != NULL) {
    ASN1_OBJECT_free(node->policy);
    sk_ASN1_OBJECT_pop_free(node->parent_policies, ASN1_OBJECT_free);
    OPENSSL_free(node);
  }
}

/* Copies the identifier and starts with no parents, so a node left as it is counts as derived from
   anyPolicy. */
static X509_POLICY_NODE *x509_policy_node_new(const ASN1_OBJECT *policy) {
  X509_POLICY_NODE *node = OPENSSL_zalloc(sizeof(X509_POLICY_NODE));
  if (node == NULL) {
    return NULL;
  }
  node->policy = OBJ_dup(policy);
  node->parent_policies = sk_ASN1_OBJECT_new_null();
  if (node->policy == NULL || node->parent_policies == NULL) {
    x509_policy_node_free(node);
    return NULL;
  }
  return node;
}

static int x509_policy_node_cmp(const X509_POLICY_NODE *const *a,
                                const X509_POLICY_NODE *const *b) {
  return OBJ_cmp((*a)->policy, (*b)->policy);
}

static void x509_policy_level_free(X509_POLICY_LEVEL *level) {
  if (level != NULL) {
    sk_X509_POLICY_NODE_pop_free(level->nodes, x509_policy_node_free);
    OPENSSL_free(level);
  }
}

static X509_POLICY_LEVEL *x509_policy_level_new(void) {
  X509_POLICY_LEVEL *level = OPENSSL_zalloc(sizeof(X509_POLICY_LEVEL));
  if (level == NULL) {
    return NULL;
  }
  level->nodes = sk_X509_POLICY_NODE_new(x509_policy_node_cmp);
  if (level->nodes == NULL) {
    x509_policy_level_free(level);
    return NULL;
  }
  return level;
}

/* An empty level means that no policy is valid any more. */
static int x509_policy_level_is_empty(const X509_POLICY_LEVEL *level) {
  return !level->has_any_policy && sk_X509_POLICY_NODE_num(level->nodes) == 0;
}

static void x509_policy_level_clear(X509_POLICY_LEVEL *level) {
  level->has_any_policy = 0;
  while (sk_X509_POLICY_NODE_num(level->nodes) > 0) {
    x509_policy_node_free(sk_X509_POLICY_NODE_pop(level->nodes));
  }
}

/* Sorts before searching, so it may reorder the nodes; callers must not hold an index into the
   same level across a call. The key node lives on the stack and only its policy is set, as the
   comparison reads nothing else. */
static X509_POLICY_NODE *x509_policy_level_find(X509_POLICY_LEVEL *level,
                                                const ASN1_OBJECT *policy) {
  X509_POLICY_NODE node;
  node.policy = (ASN1_OBJECT *)policy;
  size_t idx;
  sk_X509_POLICY_NODE_sort(level->nodes);
  if (!sk_X509_POLICY_NODE_find(level->nodes, &idx, &node)) {
    return NULL;
  }
  return sk_X509_POLICY_NODE_value(level->nodes, idx);
}

/* Moves every node of |nodes| into |level|, emptying the list. */
static int x509_policy_level_add_nodes(X509_POLICY_LEVEL *level,
                                       STACK_OF(X509_POLICY_NODE) *nodes) {
  for (size_t i = 0; i < sk_X509_POLICY_NODE_num(nodes); i++) {
    X509_POLICY_NODE *node = sk_X509_POLICY_NODE_value(nodes, i);
    if (!sk_X509_POLICY_NODE_push(level->nodes, node)) {
      return 0;
    }
    /* Clearing the slot hands the node over, so freeing the source list later cannot free it
       twice. After a failed push, the nodes not yet moved still belong to the source list. */
    sk_X509_POLICY_NODE_set(nodes, i, NULL);
  }
  sk_X509_POLICY_NODE_sort(level->nodes);
  return 1;
}

static int policyinfo_cmp(const POLICYINFO *const *a, const POLICYINFO *const *b) {
  return OBJ_cmp((*a)->policyid, (*b)->policyid);
}

static int compare_issuer_policy(const POLICY_MAPPING *const *a,
                                 const POLICY_MAPPING *const *b) {
  return OBJ_cmp((*a)->issuerDomainPolicy, (*b)->issuerDomainPolicy);
}

static int compare_subject_policy(const POLICY_MAPPING *const *a,
                                  const POLICY_MAPPING *const *b) {
  return OBJ_cmp((*a)->subjectDomainPolicy, (*b)->subjectDomainPolicy);
}

static int asn1_object_cmp(const ASN1_OBJECT *const *a, const ASN1_OBJECT *const *b) {
  return OBJ_cmp(*a, *b);
}

/* Removes and frees every node for which |drop| answers 1. */
static void level_delete_if(X509_POLICY_LEVEL *level,
                            int (*drop)(const X509_POLICY_NODE *node, void *data), void *data) {
  /* Compacts the stack in place: kept nodes slide down over the freed ones, keeping their order.
     The slots left at the end hold stale pointers, so they are popped without being freed. */
  size_t kept = 0;
  const size_t num = sk_X509_POLICY_NODE_num(level->nodes);
  for (size_t i = 0; i < num; i++) {
    X509_POLICY_NODE *node = sk_X509_POLICY_NODE_value(level->nodes, i);
    if (drop(node, data)) {
      x509_policy_node_free(node);
    } else {
      sk_X509_POLICY_NODE_set(level->nodes, kept++, node);
    }
  }
  while (sk_X509_POLICY_NODE_num(level->nodes) > kept) {
    sk_X509_POLICY_NODE_pop(level->nodes);
  }
}

/* Needs the policies sorted with policyinfo_cmp, which the caller does first. Only the identifier
   of the key is set. */
static int delete_if_not_in_policies(const X509_POLICY_NODE *node, void *data) {
  const CERTIFICATEPOLICIES *policies = data;
  POLICYINFO info;
  info.policyid = node->policy;
  return !sk_POLICYINFO_find(policies, NULL, &info);
}

/* Needs the mappings sorted by issuer policy, as process_policy_mappings leaves them before
   calling this. */
static int delete_if_mapped(const X509_POLICY_NODE *node, void *data) {
  const POLICY_MAPPINGS *mappings = data;
  POLICY_MAPPING mapping;
  mapping.issuerDomainPolicy = node->policy;
  return sk_POLICY_MAPPING_find(mappings, NULL, &mapping);
}

/* RFC 5280 6.1.3 (d) and (e). */
static int process_certificate_policies(X509 *x509, X509_POLICY_LEVEL *level,
                                        int any_policy_allowed) {
  int ret = 0;
  int critical;
  STACK_OF(X509_POLICY_NODE) *new_nodes = NULL;
  /* Null has two meanings, told apart by critical: -1 means the extension is absent, and any other
     value means it is present but unusable. */
  CERTIFICATEPOLICIES *policies =
      X509_get_ext_d2i(x509, NID_certificatePolicies, &critical, NULL);
  if (policies == NULL) {
    if (critical != -1) {
      return 0; /* undecodable or repeated */
    }
    /* Without the extension the certificate asserts no policy, so the level becomes empty. That is
       an error only if an explicit policy is required. */
    x509_policy_level_clear(level);
    return 1;
  }
  if (sk_POLICYINFO_num(policies) == 0) {
    OPENSSL_PUT_ERROR(X509, X509_R_INVALID_POLICY_EXTENSION);
    goto err;
  }
  set_cmp_func((OPENSSL_STACK *)policies, (OPENSSL_sk_cmp_func)(void *)policyinfo_cmp);
  /* Sorting brings duplicates next to each other for the check below and puts the list in the
     order that delete_if_not_in_policies searches. */
  sk_POLICYINFO_sort(policies);
  int cert_has_any_policy = 0;
  for (size_t i = 0; i < sk_POLICYINFO_num(policies); i++) {
    const POLICYINFO *policy = sk_POLICYINFO_value(policies, i);
    if (is_any_policy(policy->policyid)) {
      cert_has_any_policy = 1;
    }
    if (i > 0 &&
        OBJ_cmp(sk_POLICYINFO_value(policies, i - 1)->policyid, policy->policyid) == 0) {
      OPENSSL_PUT_ERROR(X509, X509_R_INVALID_POLICY_EXTENSION);
      goto err;
    }
  }

  /* Saved because the next step may clear the flag, while the step after it depends on the old
     value. */
  const int previous_level_has_any_policy = level->has_any_policy;
  /* If the certificate asserts anyPolicy and that is allowed, every node survives and the flag
     stays as it was. Otherwise only the policies it names survive. */
  if (!cert_has_any_policy || !any_policy_allowed) {
    level_delete_if(level, delete_if_not_in_policies, policies);
    level->has_any_policy = 0;
  }
  /* If anything was valid before, each policy the certificate names becomes valid too. With
     anyPolicy and a node A, a certificate naming A and B keeps A with its parents and gains B with
     none. */
  if (previous_level_has_any_policy) {
    /* Collected apart and added at the end, so the level stays sorted while it is searched. */
    new_nodes = sk_X509_POLICY_NODE_new_null();
    if (new_nodes == NULL) {
      goto err;
    }
    for (size_t i = 0; i < sk_POLICYINFO_num(policies); i++) {
      const POLICYINFO *policy = sk_POLICYINFO_value(policies, i);
      if (!is_any_policy(policy->policyid) &&
          x509_policy_level_find(level, policy->policyid) == NULL) {
        X509_POLICY_NODE *node = x509_policy_node_new(policy->policyid);
        if (node == NULL || !sk_X509_POLICY_NODE_push(new_nodes, node)) {
          x509_policy_node_free(node);
          goto err;
        }
      }
    }
    if (!x509_policy_level_add_nodes(level, new_nodes)) {
      goto err;
    }
  }
  ret = 1;

err:
  sk_X509_POLICY_NODE_pop_free(new_nodes, x509_policy_node_free);
  sk_POLICYINFO_pop_free(policies, POLICYINFO_free);
  return ret;
}

/* RFC 5280 6.1.4 (a) and (b): the level of the next certificate, or null on failure. */
static X509_POLICY_LEVEL *process_policy_mappings(X509 *cert, X509_POLICY_LEVEL *level,
                                                  int mapping_allowed) {
  int ok = 0;
  STACK_OF(X509_POLICY_NODE) *new_nodes = NULL;
  X509_POLICY_LEVEL *next = NULL;
  int critical;
  POLICY_MAPPINGS *mappings = X509_get_ext_d2i(cert, NID_policyMappings, &critical, NULL);
  /* As for the policies, a null result is acceptable only when the extension is absent. */
  if (mappings == NULL && critical != -1) {
    goto err;
  }

  if (mappings != NULL) {
    if (sk_POLICY_MAPPING_num(mappings) == 0) {
      OPENSSL_PUT_ERROR(X509, X509_R_INVALID_POLICY_EXTENSION);
      goto err;
    }
    for (size_t i = 0; i < sk_POLICY_MAPPING_num(mappings); i++) {
      POLICY_MAPPING *mapping = sk_POLICY_MAPPING_value(mappings, i);
      /* anyPolicy may not be mapped from or to, so one such entry rejects the certificate. */
      if (is_any_policy(mapping->issuerDomainPolicy) ||
          is_any_policy(mapping->subjectDomainPolicy)) {
        goto err;
      }
    }
    set_cmp_func((OPENSSL_STACK *)mappings, (OPENSSL_sk_cmp_func)(void *)compare_issuer_policy);
    /* Groups entries with the same issuer policy, so the loop below handles each one once, and
       also serves the search in delete_if_mapped. */
    sk_POLICY_MAPPING_sort(mappings);

    if (mapping_allowed) {
      new_nodes = sk_X509_POLICY_NODE_new_null();
      if (new_nodes == NULL) {
        goto err;
      }
      const ASN1_OBJECT *last_policy = NULL;
      for (size_t i = 0; i < sk_POLICY_MAPPING_num(mappings); i++) {
        const POLICY_MAPPING *mapping = sk_POLICY_MAPPING_value(mappings, i);
        if (last_policy != NULL && OBJ_cmp(mapping->issuerDomainPolicy, last_policy) == 0) {
          continue;
        }
        last_policy = mapping->issuerDomainPolicy;
        X509_POLICY_NODE *node = x509_policy_level_find(level, mapping->issuerDomainPolicy);
        if (node == NULL) {
          /* A mapping from a policy that is not valid here has no effect. Under anyPolicy every
             policy is valid, so a node is made for it, giving the mapped policies a parent to
             refer to. */
          if (!level->has_any_policy) {
            continue;
          }
          node = x509_policy_node_new(mapping->issuerDomainPolicy);
          if (node == NULL || !sk_X509_POLICY_NODE_push(new_nodes, node)) {
            x509_policy_node_free(node);
            goto err;
          }
        }
        node->mapped = 1;
      }
      if (!x509_policy_level_add_nodes(level, new_nodes)) {
        goto err;
      }
    } else {
      /* With mapping inhibited, a mapped policy is not carried over under either name: its node is
         deleted and the mappings are dropped. The level already belongs to the caller's list and
         is changed in place. */
      level_delete_if(level, delete_if_mapped, mappings);
      sk_POLICY_MAPPING_pop_free(mappings, POLICY_MAPPING_free);
      mappings = NULL;
    }
  }

  if (mappings == NULL) {
    mappings = sk_POLICY_MAPPING_new_null();
    if (mappings == NULL) {
      goto err;
    }
  }
  /* A policy that was not mapped continues under its own name, written as a mapping to itself.
     After this, one list describes the whole step to the next level. */
  for (size_t i = 0; i < sk_X509_POLICY_NODE_num(level->nodes); i++) {
    X509_POLICY_NODE *node = sk_X509_POLICY_NODE_value(level->nodes, i);
    if (!node->mapped) {
      POLICY_MAPPING *mapping = POLICY_MAPPING_new();
      if (mapping == NULL) {
        goto err;
      }
      /* POLICY_MAPPING_new fills in placeholder objects, which are freed before being replaced. */
      ASN1_OBJECT_free(mapping->issuerDomainPolicy);
      ASN1_OBJECT_free(mapping->subjectDomainPolicy);
      mapping->issuerDomainPolicy = OBJ_dup(node->policy);
      mapping->subjectDomainPolicy = OBJ_dup(node->policy);
      if (mapping->issuerDomainPolicy == NULL || mapping->subjectDomainPolicy == NULL ||
          !sk_POLICY_MAPPING_push(mappings, mapping)) {
        POLICY_MAPPING_free(mapping);
        goto err;
      }
    }
  }
  set_cmp_func((OPENSSL_STACK *)mappings, (OPENSSL_sk_cmp_func)(void *)compare_subject_policy);
  /* Groups entries by subject policy, so each group becomes one node of the next level and its
     issuer policies become that node's parents. */
  sk_POLICY_MAPPING_sort(mappings);

  next = x509_policy_level_new();
  if (next == NULL) {
    goto err;
  }
  /* Mappings do not affect anyPolicy; the next certificate decides whether it survives. */
  next->has_any_policy = level->has_any_policy;
  X509_POLICY_NODE *last_node = NULL;
  for (size_t i = 0; i < sk_POLICY_MAPPING_num(mappings); i++) {
    POLICY_MAPPING *mapping = sk_POLICY_MAPPING_value(mappings, i);
    /* Example without anyPolicy: the level holds A, and the mappings are A to X, A to Y and B to
       X. B is skipped because it is not in the level, so the next level gets X and Y, each with
       the single parent A. */
    if (!level->has_any_policy &&
        x509_policy_level_find(level, mapping->issuerDomainPolicy) == NULL) {
      continue;
    }
    if (last_node == NULL || OBJ_cmp(last_node->policy, mapping->subjectDomainPolicy) != 0) {
      last_node = x509_policy_node_new(mapping->subjectDomainPolicy);
      if (last_node == NULL || !sk_X509_POLICY_NODE_push(next->nodes, last_node)) {
        x509_policy_node_free(last_node);
        goto err;
      }
    }
    if (!sk_ASN1_OBJECT_push(last_node->parent_policies, mapping->issuerDomainPolicy)) {
      goto err;
    }
    /* The parent list now owns the identifier; clearing the field stops the cleanup below from
       freeing it a second time. */
    mapping->issuerDomainPolicy = NULL;
  }
  sk_X509_POLICY_NODE_sort(next->nodes);
  ok = 1;

err:
  if (!ok) {
    x509_policy_level_free(next);
    next = NULL;
  }
  sk_POLICY_MAPPING_pop_free(mappings, POLICY_MAPPING_free);
  /* Nodes already moved into the level have left null slots here, so only nodes not handed over
     are freed. */
  sk_X509_POLICY_NODE_pop_free(new_nodes, x509_policy_node_free);
  return next;
}

/* Lowers |*value| to the skip count |skip_certs| when it is smaller. */
static int apply_skip_certs(const ASN1_INTEGER *skip_certs, uint64_t *value) {
  /* An absent field sets no limit. */
  if (skip_certs == NULL) {
    return 1;
  }
  if (skip_certs->type & V_ASN1_NEG) {
    OPENSSL_PUT_ERROR(X509, X509_R_INVALID_POLICY_EXTENSION);
    return 0;
  }
  uint64_t u64;
  /* The counter can only be lowered: with a counter of 3, a skip count of 1 makes it 1, while 5
     leaves it at 3. */
  if (ASN1_INTEGER_get_uint64(&u64, skip_certs) && u64 < *value) {
    *value = u64;
  }
  /* A count too large for 64 bits leaves the counter as it is. */
  ERR_clear_error();
  return 1;
}

/* RFC 5280 6.1.4 (i) and (j). */
static int process_policy_constraints(X509 *x509, uint64_t *explicit_policy,
                                      uint64_t *policy_mapping, uint64_t *inhibit_any_policy) {
  /* Handles policy constraints and inhibitAnyPolicy together. The three counters are lowered
     directly, so after a failure some may already have changed; the caller then stops. */
  int critical;
  POLICY_CONSTRAINTS *constraints =
      X509_get_ext_d2i(x509, NID_policyConstraints, &critical, NULL);
  if (constraints == NULL && critical != -1) {
    return 0;
  }
  if (constraints != NULL) {
    /* A constraints extension must hold at least one of its two fields. */
    if (constraints->requireExplicitPolicy == NULL &&
        constraints->inhibitPolicyMapping == NULL) {
      OPENSSL_PUT_ERROR(X509, X509_R_INVALID_POLICY_EXTENSION);
      POLICY_CONSTRAINTS_free(constraints);
      return 0;
    }
    int ok = apply_skip_certs(constraints->requireExplicitPolicy, explicit_policy) &&
             apply_skip_certs(constraints->inhibitPolicyMapping, policy_mapping);
    POLICY_CONSTRAINTS_free(constraints);
    if (!ok) {
      return 0;
    }
  }
  ASN1_INTEGER *inhibit_any = X509_get_ext_d2i(x509, NID_inhibitAnyPolicy, &critical, NULL);
  if (inhibit_any == NULL && critical != -1) {
    return 0;
  }
  int ok = apply_skip_certs(inhibit_any, inhibit_any_policy);
  ASN1_INTEGER_free(inhibit_any);
  return ok;
}

/* RFC 5280 6.1.5 (g): whether the user-constrained policy set is non-empty. */
static int has_explicit_policy(STACK_OF(X509_POLICY_LEVEL) *levels,
                               const STACK_OF(ASN1_OBJECT) *user_policies) {
  /* The caller passes at least one level; the last belongs to the leaf. */
  const size_t num_levels = sk_X509_POLICY_LEVEL_num(levels);
  X509_POLICY_LEVEL *level = sk_X509_POLICY_LEVEL_value(levels, num_levels - 1);
  if (x509_policy_level_is_empty(level)) {
    return 0;
  }
  /* An empty list from the user means that any policy is acceptable. */
  int user_has_any_policy = sk_ASN1_OBJECT_num(user_policies) == 0;
  for (size_t i = 0; i < sk_ASN1_OBJECT_num(user_policies); i++) {
    if (is_any_policy(sk_ASN1_OBJECT_value(user_policies, i))) {
      user_has_any_policy = 1;
      break;
    }
  }
  /* The level is known to be non-empty here, so if either side accepts anything the intersection
     cannot be empty. */
  if (user_has_any_policy || level->has_any_policy) {
    return 1;
  }
  /* The nodes in the leaf's level start the walk; the marks then spread to parents one level at a
     time. */
  for (size_t i = 0; i < sk_X509_POLICY_NODE_num(level->nodes); i++) {
    sk_X509_POLICY_NODE_value(level->nodes, i)->reachable = 1;
  }
  /* Counts down to level 0, after which i wraps to a huge value and fails the test. */
  for (size_t i = num_levels - 1; i < num_levels; i--) {
    level = sk_X509_POLICY_LEVEL_value(levels, i);
    for (size_t j = 0; j < sk_X509_POLICY_NODE_num(level->nodes); j++) {
      X509_POLICY_NODE *node = sk_X509_POLICY_NODE_value(level->nodes, j);
      if (!node->reachable) {
        continue;
      }
      /* A node without parents comes from anyPolicy, so it is where a chain of policies begins.
         Its name, in the terms used before any later mapping, is what gets compared with the
         user's policies. */
      if (sk_ASN1_OBJECT_num(node->parent_policies) == 0) {
        if (sk_ASN1_OBJECT_find(user_policies, NULL, node->policy)) {
          return 1;
        }
      } else if (i > 0) {
        X509_POLICY_LEVEL *prev = sk_X509_POLICY_LEVEL_value(levels, i - 1);
        for (size_t k = 0; k < sk_ASN1_OBJECT_num(node->parent_policies); k++) {
          X509_POLICY_NODE *parent =
              x509_policy_level_find(prev, sk_ASN1_OBJECT_value(node->parent_policies, k));
          /* A parent may no longer be in its level, so a failed search is simply ignored. */
          if (parent != NULL) {
            parent->reachable = 1;
          }
        }
      }
    }
  }
  return 0;
}

/* Returns X509_V_OK or a verification error. The leaf is certs[0] and the trust anchor is last.
   The offending certificate is reported only for an invalid policy extension; for other errors
   *out_current_cert stays null. */
int X509_policy_check(const STACK_OF(X509) *certs, const STACK_OF(ASN1_OBJECT) *user_policies,
                      unsigned long flags, X509 **out_current_cert) {
  *out_current_cert = NULL;
  int ret = X509_V_ERR_OUT_OF_MEM;
  X509_POLICY_LEVEL *level = NULL;
  STACK_OF(X509_POLICY_LEVEL) *levels = NULL;
  STACK_OF(ASN1_OBJECT) *user_policies_sorted = NULL;
  const size_t num_certs = sk_X509_num(certs);

  /* A chain of the trust anchor alone has nothing to process. */
  if (num_certs <= 1) {
    return X509_V_OK;
  }
  /* Each counter says how many more certificates may pass before its rule applies, and 0 means it
     applies now. The start value num_certs + 1 cannot be counted down to 0 by the chain alone;
     only a flag or an extension brings it there. */
  uint64_t explicit_policy = (flags & X509_V_FLAG_EXPLICIT_POLICY) ? 0 : num_certs + 1;
  uint64_t inhibit_any_policy = (flags & X509_V_FLAG_INHIBIT_ANY) ? 0 : num_certs + 1;
  uint64_t policy_mapping = (flags & X509_V_FLAG_INHIBIT_MAP) ? 0 : num_certs + 1;

  levels = sk_X509_POLICY_LEVEL_new_null();
  if (levels == NULL) {
    goto err;
  }
  /* Starts just below the trust anchor and ends at the leaf. With three certificates i is 1, then
     0, then wraps and ends the loop. */
  for (size_t i = num_certs - 2; i < num_certs; i--) {
    X509 *cert = sk_X509_value(certs, i);
    if (!x509v3_cache_extensions(cert)) {
      goto err;
    }
    const int is_self_issued = (cert->ex_flags & EXFLAG_SI) != 0;

    if (level == NULL) {
      level = x509_policy_level_new();
      if (level == NULL) {
        goto err;
      }
      /* Before the first certificate, every policy is valid. */
      level->has_any_policy = 1;
    }
    /* A self-issued certificate may still use anyPolicy after it is inhibited, unless it is the
       leaf. */
    const int any_policy_allowed = inhibit_any_policy > 0 || (i > 0 && is_self_issued);
    if (!process_certificate_policies(cert, level, any_policy_allowed)) {
      ret = X509_V_ERR_INVALID_POLICY_EXTENSION;
      *out_current_cert = cert;
      goto err;
    }
    if (explicit_policy == 0 && x509_policy_level_is_empty(level)) {
      ret = X509_V_ERR_NO_EXPLICIT_POLICY;
      goto err;
    }
    /* From here the list owns the level. The local pointer is cleared below so that the error path
       does not free it twice. */
    if (!sk_X509_POLICY_LEVEL_push(levels, level)) {
      goto err;
    }
    X509_POLICY_LEVEL *current_level = level;
    level = NULL;

    /* The leaf has no successor, so its mappings are not processed. */
    if (i != 0) {
      level = process_policy_mappings(cert, current_level, policy_mapping > 0);
      if (level == NULL) {
        ret = X509_V_ERR_INVALID_POLICY_EXTENSION;
        *out_current_cert = cert;
        goto err;
      }
    }
    /* Self-issued certificates other than the leaf do not use up the counters. */
    if (i == 0 || !is_self_issued) {
      if (explicit_policy > 0) {
        explicit_policy--;
      }
      if (policy_mapping > 0) {
        policy_mapping--;
      }
      if (inhibit_any_policy > 0) {
        inhibit_any_policy--;
      }
    }
    /* Runs after the countdown, so a new limit is not reduced by the certificate that sets it. If
       a certificate sets explicit policy to 1, the next one that counts brings it to 0. */
    if (!process_policy_constraints(cert, &explicit_policy, &policy_mapping,
                                    &inhibit_any_policy)) {
      ret = X509_V_ERR_INVALID_POLICY_EXTENSION;
      *out_current_cert = cert;
      goto err;
    }
  }

  /* No explicit policy was required by the end of the chain, so the result does not depend on
     which policies remain. */
  if (explicit_policy > 0) {
    ret = X509_V_OK;
    goto err;
  }
  /* Sorts a shallow copy, leaving the caller's list in its own order. The identifiers still belong
     to the caller, so only the stack itself is freed below. */
  user_policies_sorted = user_policies != NULL ? sk_ASN1_OBJECT_dup(user_policies)
                                               : sk_ASN1_OBJECT_new_null();
  if (user_policies_sorted == NULL) {
    goto err;
  }
  set_cmp_func((OPENSSL_STACK *)user_policies_sorted, (OPENSSL_sk_cmp_func)(void *)asn1_object_cmp);
  sk_ASN1_OBJECT_sort(user_policies_sorted);
  ret = has_explicit_policy(levels, user_policies_sorted) ? X509_V_OK
                                                          : X509_V_ERR_NO_EXPLICIT_POLICY;

err:
  /* Holds a level only if it was not yet pushed; levels in the list are freed with the list. */
  x509_policy_level_free(level);
  sk_X509_POLICY_LEVEL_pop_free(levels, x509_policy_level_free);
  sk_ASN1_OBJECT_free(user_policies_sorted);
  return ret;
}
