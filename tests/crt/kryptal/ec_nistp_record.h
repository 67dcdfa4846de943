/*
 * Adapts a group's generic Montgomery arithmetic to the callback table that the shared NIST point
 * formulas expect. Init stores the group, fills the method record, then computes a table of affine
 * generator multiples and returns a pointer to the record. The field callbacks read the stored
 * group for modulus and width, while the point callbacks pass the record back into the shared
 * formulas. Init must therefore run before any callback is used.
 */
#ifndef OMBREL_TESTS_CRT_KRYPTAL_EC_NISTP_RECORD_H
#define OMBREL_TESTS_CRT_KRYPTAL_EC_NISTP_RECORD_H

// Field records for the shared NIST-curve code built from a group's generic Montgomery field
// operations, with base tables built by the table rule from the group's generator.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fipsmodule/ec/internal.h"

namespace kryptal_ec_test {

// One record per curve; the callbacks find their group through the curve's slot.
template <int kCurve>
struct Record {
  // Held by pointer, not copied, so the group must outlive the use of this record.
  static const EC_GROUP *group;
  static ec_nistp_meth meth;
  static std::vector<BN_ULONG> table;
  static size_t w() { return ec_field_width(group); }
  static void add(BN_ULONG *o, const BN_ULONG *a, const BN_ULONG *b) {
    BN_ULONG tmp[EC_MAX_WORDS];
    bn_mod_add_words(o, a, b, group->field.N.words, tmp, w());
  }
  static void sub(BN_ULONG *o, const BN_ULONG *a, const BN_ULONG *b) {
    BN_ULONG tmp[EC_MAX_WORDS];
    bn_mod_sub_words(o, a, b, group->field.N.words, tmp, w());
  }
  static void mul(BN_ULONG *o, const BN_ULONG *a, const BN_ULONG *b) {
    bn_mod_mul_montgomery_small(o, a, b, w(), &group->field);
  }
  static void sqr(BN_ULONG *o, const BN_ULONG *a) {
    bn_mod_mul_montgomery_small(o, a, a, w(), &group->field);
  }
  static void neg(BN_ULONG *o, const BN_ULONG *a) {
    // Computes 0 - a mod N, so a zero input stays zero instead of becoming N.
    BN_ULONG zero[EC_MAX_WORDS] = {0};
    sub(o, zero, a);
  }
  // ORs the limbs without an early exit; the result is nonzero exactly when some limb is.
  // Unreduced N would count as nonzero.
  static BN_ULONG nz(const BN_ULONG *a) {
    BN_ULONG acc = 0;
    for (size_t i = 0; i < w(); i++) acc |= a[i];
    return acc;
  }
  static void dbl(BN_ULONG *xo, BN_ULONG *yo, BN_ULONG *zo, const BN_ULONG *x, const BN_ULONG *y,
                  const BN_ULONG *z) {
    ec_nistp_point_double(&meth, xo, yo, zo, x, y, z);
  }
  static void padd(BN_ULONG *x3, BN_ULONG *y3, BN_ULONG *z3, const BN_ULONG *x1,
                   const BN_ULONG *y1, const BN_ULONG *z1, int mixed, const BN_ULONG *x2,
                   const BN_ULONG *y2, const BN_ULONG *z2) {
    ec_nistp_point_add(&meth, x3, y3, z3, x1, y1, z1, mixed, x2, y2, z2);
  }
  static const ec_nistp_meth *Init(const EC_GROUP *g) {
    group = g;
    const size_t l = ec_field_width(g);
    const size_t bits = BN_num_bits(&g->field.N);
    meth = {l, bits, add, sub, mul, sqr, neg, nz, g->generator.jacobian.Z.words, dbl, padd, nullptr};
    // Subtable k, entry m: (2m + 1) 2^(20k) G, affine.
    const size_t subtables = ((bits + 4) / 5 + 3) / 4;
    std::vector<EC_JACOBIAN> points(subtables * 16);
    EC_JACOBIAN base = g->generator.jacobian, two;
    for (size_t k = 0; k < subtables; k++) {
      if (k > 0)
        for (int i = 0; i < 20; i++) g->meth->dbl(g, &base, &base);
      points[k * 16] = base;
      g->meth->dbl(g, &two, &base);
      // Adding twice the base each time yields odd multiples only, from 3 at m = 1 to 31 at m =
      // 15.
      for (size_t m = 1; m < 16; m++) g->meth->add(g, &points[k * 16 + m], &points[k * 16 + m - 1], &two);
    }
    std::vector<EC_AFFINE> affine(points.size());
    // P-256's own method has no batch conversion: the generic one serves its Montgomery form.
    const EC_METHOD *batch =
        g->meth->jacobian_to_affine_batch != nullptr ? g->meth : EC_GFp_mont_method();
    if (!batch->jacobian_to_affine_batch(g, affine.data(), points.data(), points.size())) {
      abort();
    }
    table.assign(points.size() * 2 * l, 0);
    for (size_t i = 0; i < affine.size(); i++) {
      // Each entry is X then Y, l words apiece: with l = 4, entry 17 starts at word 136 and its Y
      // at 140.
      memcpy(&table[i * 2 * l], affine[i].X.words, l * sizeof(BN_ULONG));
      memcpy(&table[i * 2 * l + l], affine[i].Y.words, l * sizeof(BN_ULONG));
    }
    // Set only after the table has its final size, since assign may move the storage.
    meth.g_pre_comp = table.data();
    return &meth;
  }
};
template <int kCurve> const EC_GROUP *Record<kCurve>::group;
template <int kCurve> ec_nistp_meth Record<kCurve>::meth;
template <int kCurve> std::vector<BN_ULONG> Record<kCurve>::table;

}  // namespace kryptal_ec_test

#endif
