/* The brainpool r1 curves, the lookup for curve names outside the core set, and the listing
 * of every built-in curve. */

#include <openssl/ec.h>

#include "../fipsmodule/ec/internal.h"

/* Supplies five curves as constant records, turns each into an accessor function, and offers two
   ways to reach them. ec_group_new_by_curve_name_nonfips maps a numeric curve identifier to an
   accessor, while EC_get_builtin_curves walks a table that also includes the core curves. A new
   curve needs a record, an accessor, a case in the switch and an entry in kBuiltinCurves. It also
   needs one in kBuiltinGroups of ec_asn1.c, or DER parsing will not find it. */
static const struct ec_curve_def kbrainpoolP224r1 = {
    925, "brainpoolP224r1", {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x05}, 9,
    "d7c134aa264366862a18302575d1d787b09f075797da89f57ec8c0ff",
    "68a5e62ca9ce6c1c299803a6c1530b514e182ad8b0042a59cad29f43",
    "2580f63ccfe44138870713b1a92369e33e2135d266dbb372386c400b",
    "d9029ad2c7e5cf4340823b2a87dc68c9e4ce3174c1e6efdee12c07d",
    "58aa56f772c0726f24c6b89e4ecdac24354b9e99caa3f6d3761402cd",
    "d7c134aa264366862a18302575d0fb98d116bc4b6ddebca3a5a7939f",
    0};
/* The first and last long numbers are the field prime and the group order. They are close in size
   by Hasse's theorem, so they share about half their digits: here the first 31 of 64 agree. Take
   care not to swap them when editing. */
static const struct ec_curve_def kbrainpoolP256r1 = {
    927, "brainpoolP256r1", {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07}, 9,
    "a9fb57dba1eea9bc3e660a909d838d726e3bf623d52620282013481d1f6e5377",
    "7d5a0975fc2c3057eef67530417affe7fb8055c126dc5c6ce94a4b44f330b5d9",
    "26dc5c6ce94a4b44f330b5d9bbd77cbf958416295cf7e1ce6bccdc18ff8c07b6",
    "8bd2aeb9cb7e57cb2c4b482ffc81b7afb9de27e1e3bd23c23a4453bd9ace3262",
    "547ef835c3dac4fd97f8461a14611dc9c27745132ded8e545c1d54c72f046997",
    "a9fb57dba1eea9bc3e660a909d838d718c397aa3b561a6f7901e0e82974856a7",
    0};
static const struct ec_curve_def kbrainpoolP320r1 = {
    929, "brainpoolP320r1", {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x09}, 9,
    "d35e472036bc4fb7e13c785ed201e065f98fcfa6f6f40def4f92b9ec7893ec28fcd412b1f1b32e27",
    "3ee30b568fbab0f883ccebd46d3f3bb8a2a73513f5eb79da66190eb085ffa9f492f375a97d860eb4",
    "520883949dfdbc42d3ad198640688a6fe13f41349554b49acc31dccd884539816f5eb4ac8fb1f1a6",
    "43bd7e9afb53d8b85289bcc48ee5bfe6f20137d10a087eb6e7871e2a10a599c710af8d0d39e20611",
    "14fdd05545ec1cc8ab4093247f77275e0743ffed117182eaa9c77877aaac6ac7d35245d1692e8ee1",
    "d35e472036bc4fb7e13c785ed201e065f98fcfa5b68f12a32d482ec7ee8658e98691555b44c59311",
    0};
/* The numbers are plain hex without leading zeros, so lengths within a record can differ: the
   third one here has 95 digits while the prime has 96. */
static const struct ec_curve_def kbrainpoolP384r1 = {
    931, "brainpoolP384r1", {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0B}, 9,
    "8cb91e82a3386d280f5d6f7e50e641df152f7109ed5456b412b1da197fb71123acd3a729901d1a71874700133107ec53",
    "7bc382c63d8c150c3c72080ace05afa0c2bea28e4fb22787139165efba91f90f8aa5814a503ad4eb04a8c7dd22ce2826",
    "4a8c7dd22ce28268b39b55416f0447c2fb77de107dcd2a62e880ea53eeb62d57cb4390295dbc9943ab78696fa504c11",
    "1d1c64f068cf45ffa2a63a81b7c13f6b8847a3e77ef14fe3db7fcafe0cbd10e8e826e03436d646aaef87b2e247d4af1e",
    "8abe1d7520f9c2a45cb1eb8e95cfd55262b70b29feec5864e19c054ff99129280e4646217791811142820341263c5315",
    "8cb91e82a3386d280f5d6f7e50e641df152f7109ed5456b31f166e6cac0425a7cf3ab6af6b7fc3103b883202e9046565",
    0};
static const struct ec_curve_def kbrainpoolP512r1 = {
    933, "brainpoolP512r1", {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0D}, 9,
    "aadd9db8dbe9c48b3fd4e6ae33c9fc07cb308db3b3c9d20ed6639cca703308717d4d9b009bc66842aecda12ae6a380e62881ff2f2d82c68528aa6056583a48f3",
    "7830a3318b603b89e2327145ac234cc594cbdd8d3df91610a83441caea9863bc2ded5d5aa8253aa10a2ef1c98b9ac8b57f1117a72bf2c7b9e7c1ac4d77fc94ca",
    "3df91610a83441caea9863bc2ded5d5aa8253aa10a2ef1c98b9ac8b57f1117a72bf2c7b9e7c1ac4d77fc94cadc083e67984050b75ebae5dd2809bd638016f723",
    "81aee4bdd82ed9645a21322e9c4c6a9385ed9f70b5d916c1b43b62eef4d0098eff3b1f78e2d0d48d50d1687b93b97d5f7c6d5047406a5e688b352209bcb9f822",
    "7dde385d566332ecc0eabfa9cf7822fdf209f70024a57b1aa000c55b881f8111b2dcde494a5f485e5bca4bd88a2763aed1ca2b2fa8f0540678cd1e0f3ad80892",
    "aadd9db8dbe9c48b3fd4e6ae33c9fc07cb308db3b3c9d20ed6639cca70330870553e5c414ca92619418661197fac10471db1d381085ddaddb58796829ca90069",
    0};

/* The first argument becomes the name of the accessor and the second is the record behind it. The
   switch and the tables refer to these names. */
EC_DEFINE_STATIC_GROUP(EC_group_brainpoolP224r1, kbrainpoolP224r1)
EC_DEFINE_STATIC_GROUP(EC_group_brainpoolP256r1, kbrainpoolP256r1)
EC_DEFINE_STATIC_GROUP(EC_group_brainpoolP320r1, kbrainpoolP320r1)
EC_DEFINE_STATIC_GROUP(EC_group_brainpoolP384r1, kbrainpoolP384r1)
EC_DEFINE_STATIC_GROUP(EC_group_brainpoolP512r1, kbrainpoolP512r1)

EC_GROUP *ec_group_new_by_curve_name_nonfips(int nid) {
  /* Returns NULL for an identifier it does not know and puts no error on the queue, so reporting
     is up to the caller. The casts drop const from the accessor's result; callers must still treat
     the group as read-only. */
  switch (nid) {
    case NID_brainpoolP224r1:
      return (EC_GROUP *)EC_group_brainpoolP224r1();
    case NID_brainpoolP256r1:
      return (EC_GROUP *)EC_group_brainpoolP256r1();
    case NID_brainpoolP320r1:
      return (EC_GROUP *)EC_group_brainpoolP320r1();
    case NID_brainpoolP384r1:
      return (EC_GROUP *)EC_group_brainpoolP384r1();
    case NID_brainpoolP512r1:
      return (EC_GROUP *)EC_group_brainpoolP512r1();
    default:
      return NULL;
  }
}

/* The position here is the index used in the caller's array, so reordering entries changes the
   listing. */
static const EC_GROUP *(*const kBuiltinCurves[])(void) = {
    EC_group_p224,
    EC_group_p256,
    EC_group_p384,
    EC_group_p521,
    EC_group_secp256k1,
    EC_group_brainpoolP224r1,
    EC_group_brainpoolP256r1,
    EC_group_brainpoolP320r1,
    EC_group_brainpoolP384r1,
    EC_group_brainpoolP512r1,
};

/* Writes at most max_num_curves entries but returns the full count. Passing 0 is a way to learn
   the size, and out_curves is not touched then. With room for 4, four entries are filled and the
   result is still 10. */
size_t EC_get_builtin_curves(EC_builtin_curve *out_curves, size_t max_num_curves) {
  const size_t total = sizeof(kBuiltinCurves) / sizeof(kBuiltinCurves[0]);
  for (size_t i = 0; i < max_num_curves && i < total; i++) {
    const EC_GROUP *group = kBuiltinCurves[i]();
    out_curves[i].nid = group->curve_name;
    /* The text is not copied: the entry points at the string held by the group. */
    out_curves[i].comment = group->comment;
  }
  return total;
}
