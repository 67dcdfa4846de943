// Writes Arrow IPC stream fixtures with the npm apache-arrow package, an
// independent producer, and beside each one the text of every cell as
// written, so that the C++ reader's tests can check it value by value.
//
// Usage: node generate.mjs <output directory>
//
// Cell texts (one line per cell: column index, row, text):
//   null                       a null cell
//   true / false               booleans
//   decimal digits             integers, dates, times, timestamps, durations,
//                              year-month intervals, decimal unscaled values
//   f32:<hex> / f64:<hex>      IEEE bits of floating-point values
//   s:<hex> / b:<hex>          UTF-8 text and binary bytes, in hexadecimal
//   dt:<days>,<ms>             day-time intervals
//   mdn:<months>,<days>,<ns>   month-day-nano intervals
//   [a,b]  {name=v,...}  {k:v,...}  <code>:v    lists, structs, maps, unions
import * as A from 'apache-arrow';
import { init as zstdInit, compress as zstdCompress, decompress as zstdDecompress } from '@bokuweb/zstd-wasm';
import lz4 from 'lz4js';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const outDir = process.argv[2] ?? '../fixtures';
mkdirSync(outDir, { recursive: true });

// ---- raw buffers ----

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const utf8 = (s) => new TextEncoder().encode(s);

function bitmap(values) {
  const bits = new Uint8Array(Math.ceil(values.length / 8) || 1);
  values.forEach((v, i) => { if (v !== null) bits[i >> 3] |= 1 << (i & 7); });
  return bits;
}
const nullCount = (values) => values.filter((v) => v === null).length;

function prim(type, Ctor, values, zero = 0) {
  return A.makeData({ type, length: values.length, nullCount: nullCount(values), nullBitmap: bitmap(values),
    data: Ctor.from(values.map((v) => (v === null ? zero : v))) });
}

function bools(values) {
  const data = new Uint8Array(Math.ceil(values.length / 8) || 1);
  values.forEach((v, i) => { if (v) data[i >> 3] |= 1 << (i & 7); });
  return A.makeData({ type: new A.Bool(), length: values.length, nullCount: nullCount(values),
    nullBitmap: bitmap(values), data });
}

function binaryLike(type, values, large) {
  const parts = values.map((v) => (v === null ? new Uint8Array(0) : typeof v === 'string' ? utf8(v) : Uint8Array.from(v)));
  const offsets = [0];
  for (const p of parts) offsets.push(offsets[offsets.length - 1] + p.length);
  const data = new Uint8Array(offsets[offsets.length - 1]);
  let at = 0;
  for (const p of parts) { data.set(p, at); at += p.length; }
  return A.makeData({ type, length: values.length, nullCount: nullCount(values), nullBitmap: bitmap(values),
    valueOffsets: large ? BigInt64Array.from(offsets.map(BigInt)) : Int32Array.from(offsets), data });
}

function fixedBinary(width, values) {
  const data = new Uint8Array(width * values.length);
  values.forEach((v, i) => { if (v !== null) data.set(v, i * width); });
  return A.makeData({ type: new A.FixedSizeBinary(width), length: values.length, nullCount: nullCount(values),
    nullBitmap: bitmap(values), data });
}

// 128-bit little-endian two's complement words of a BigInt.
function int128Words(v) {
  const m = BigInt.asUintN(128, v);
  return [0, 1, 2, 3].map((k) => Number((m >> BigInt(32 * k)) & 0xffffffffn));
}

function decimals(precision, scale, values) {
  const words = new Uint32Array(values.length * 4);
  values.forEach((v, i) => { if (v !== null) words.set(int128Words(v), i * 4); });
  return A.makeData({ type: new A.Decimal(scale, precision, 128), length: values.length,
    nullCount: nullCount(values), nullBitmap: bitmap(values), data: words });
}

function int32Groups(type, per, values) {
  const words = new Int32Array(values.length * per);
  values.forEach((v, i) => { if (v !== null) words.set(v, i * per); });
  return A.makeData({ type, length: values.length, nullCount: nullCount(values), nullBitmap: bitmap(values),
    data: words });
}

function monthDayNanos(values) {
  const words = new Int32Array(values.length * 4);
  values.forEach((v, i) => {
    if (v === null) return;
    const ns = BigInt.asUintN(64, v[2]);
    words.set([v[0], v[1], Number(ns & 0xffffffffn) | 0, Number(ns >> 32n) | 0], i * 4);
  });
  return A.makeData({ type: new A.IntervalMonthDayNano(), length: values.length, nullCount: nullCount(values),
    nullBitmap: bitmap(values), data: words });
}

function listOf(type, rows, child, large) {
  const offsets = [0];
  for (const r of rows) offsets.push(offsets[offsets.length - 1] + (r === null ? 0 : r));
  return A.makeData({ type, length: rows.length, nullCount: nullCount(rows), nullBitmap: bitmap(rows),
    valueOffsets: large ? BigInt64Array.from(offsets.map(BigInt)) : Int32Array.from(offsets), child });
}

// ---- cell texts ----

function f64Text(v) {
  const view = new DataView(new ArrayBuffer(8));
  view.setFloat64(0, v);
  return 'f64:' + view.getBigUint64(0).toString(16).padStart(16, '0');
}
function f32Text(v) {
  const view = new DataView(new ArrayBuffer(4));
  view.setFloat32(0, v);
  return 'f32:' + view.getUint32(0).toString(16).padStart(8, '0');
}
const T = {
  int: (v) => String(v),
  bool: (v) => String(v),
  f32: f32Text,
  f64: f64Text,
  str: (v) => 's:' + hex(utf8(v)),
  bin: (v) => 'b:' + hex(v),
  dt: (v) => `dt:${v[0]},${v[1]}`,
  mdn: (v) => `mdn:${v[0]},${v[1]},${v[2]}`,
};
const cells = (values, text) => values.map((v) => (v === null ? 'null' : text(v)));

// ---- fixtures ----

const fixtures = [];
function fixture(name, columns, batchRows, options = {}) {
  fixtures.push({ name, columns, batchRows, options });
}

function column(name, type, typeText, data, texts, extra = {}) {
  return { name, type, typeText, data, texts, nullable: extra.nullable ?? true, metadata: extra.metadata };
}

// Splits a column's data into batches of the given row counts.
function sliceData(data, start, length) {
  return data.slice(start, length);
}

function primitives() {
  const i8 = [-128, 127, null, 0, -1];
  const i16 = [-32768, 32767, 0, null, 1];
  const i32 = [-2147483648, 2147483647, null, 42, -7];
  const i64 = [-(2n ** 63n), 2n ** 63n - 1n, 0n, null, 123456789012345n];
  const u8 = [0, 255, null, 1, 128];
  const u16 = [0, 65535, 1, null, 32768];
  const u32 = [0, 4294967295, null, 7, 2147483648];
  const u64 = [0n, 2n ** 64n - 1n, null, 1n, 2n ** 63n];
  const f32 = [1.5, -0, null, Math.fround(3.14159), Infinity];
  const f64 = [Math.PI, -1e-300, NaN, null, 1e308];
  const strs = ['', 'abc', null, 'h\u00e9llo \u4e16\u754c', 'line\nbreak'];
  const bins = [[], [0, 1, 2, 255], null, [0x80], [10, 13]];
  const fsb = [[1, 2, 3], null, [0, 0, 0], [255, 254, 253], [9, 8, 7]];
  const d32 = [0, -719162, 2932896, null, 19000];
  const d64 = [0n, -86400000n, null, 1700000000000n, 86400000n];
  const t32s = [0, 86399, null, 3600, 1];
  const t32ms = [0, 86399999, 1, null, 43200000];
  const t64us = [0n, 86399999999n, null, 1n, 500000n];
  const t64ns = [0n, 86399999999999n, 1n, null, 123456789n];
  const ts = [0n, -1n, null, 1700000000123n, 2n ** 63n - 1n];
  const dur = [0n, -1500n, null, 86400000n, 1n];
  const ym = [0, 14, -14, null, -5];
  const dt = [[1, 2], [0, 0], null, [-1, -500], [30, 86399999]];
  const mdn = [[14, 0, 0n], [0, 1, 1000000n], null, [-1, -2, -3n], [0, 0, 2n ** 62n]];
  const dec = [12345n, -12345n, null, 0n, 9999999999n];
  const dec38 = [10n ** 38n - 1n, -(10n ** 38n - 1n), 1n, null, 0n];

  const tsText = (unit, tz) => `timestamp[${unit}${tz ? ', tz=' + tz : ''}]`;
  const cols = [
    column('n', new A.Null(), 'null', A.makeData({ type: new A.Null(), length: 5 }), cells([null, null, null, null, null], T.int)),
    column('b', new A.Bool(), 'bool', bools([true, false, null, true, false]), cells([true, false, null, true, false], T.bool)),
    column('i8', new A.Int8(), 'int8', prim(new A.Int8(), Int8Array, i8), cells(i8, T.int)),
    column('i16', new A.Int16(), 'int16', prim(new A.Int16(), Int16Array, i16), cells(i16, T.int)),
    column('i32', new A.Int32(), 'int32', prim(new A.Int32(), Int32Array, i32), cells(i32, T.int)),
    column('i64', new A.Int64(), 'int64', prim(new A.Int64(), BigInt64Array, i64, 0n), cells(i64, T.int)),
    column('u8', new A.Uint8(), 'uint8', prim(new A.Uint8(), Uint8Array, u8), cells(u8, T.int)),
    column('u16', new A.Uint16(), 'uint16', prim(new A.Uint16(), Uint16Array, u16), cells(u16, T.int)),
    column('u32', new A.Uint32(), 'uint32', prim(new A.Uint32(), Uint32Array, u32), cells(u32, T.int)),
    column('u64', new A.Uint64(), 'uint64', prim(new A.Uint64(), BigUint64Array, u64, 0n), cells(u64, T.int)),
    column('f32', new A.Float32(), 'float', prim(new A.Float32(), Float32Array, f32), cells(f32, T.f32)),
    column('f64', new A.Float64(), 'double', prim(new A.Float64(), Float64Array, f64), cells(f64, T.f64)),
    column('s', new A.Utf8(), 'string', binaryLike(new A.Utf8(), strs, false), cells(strs, T.str)),
    column('ls', new A.LargeUtf8(), 'large_string', binaryLike(new A.LargeUtf8(), strs, true), cells(strs, T.str)),
    column('bin', new A.Binary(), 'binary', binaryLike(new A.Binary(), bins, false), cells(bins, T.bin)),
    column('lbin', new A.LargeBinary(), 'large_binary', binaryLike(new A.LargeBinary(), bins, true), cells(bins, T.bin)),
    column('fsb', new A.FixedSizeBinary(3), 'fixed_size_binary[3]', fixedBinary(3, fsb), cells(fsb, T.bin)),
    column('d32', new A.DateDay(), 'date32[day]', prim(new A.DateDay(), Int32Array, d32), cells(d32, T.int)),
    column('d64', new A.DateMillisecond(), 'date64[ms]', prim(new A.DateMillisecond(), BigInt64Array, d64, 0n), cells(d64, T.int)),
    column('t32s', new A.TimeSecond(), 'time32[s]', prim(new A.TimeSecond(), Int32Array, t32s), cells(t32s, T.int)),
    column('t32ms', new A.TimeMillisecond(), 'time32[ms]', prim(new A.TimeMillisecond(), Int32Array, t32ms), cells(t32ms, T.int)),
    column('t64us', new A.TimeMicrosecond(), 'time64[us]', prim(new A.TimeMicrosecond(), BigInt64Array, t64us, 0n), cells(t64us, T.int)),
    column('t64ns', new A.TimeNanosecond(), 'time64[ns]', prim(new A.TimeNanosecond(), BigInt64Array, t64ns, 0n), cells(t64ns, T.int)),
  ];
  for (const [unit, Cls] of [['s', A.TimeUnit.SECOND], ['ms', A.TimeUnit.MILLISECOND], ['us', A.TimeUnit.MICROSECOND], ['ns', A.TimeUnit.NANOSECOND]]) {
    const plain = new A.Timestamp(Cls);
    cols.push(column(`ts_${unit}`, plain, tsText(unit), prim(plain, BigInt64Array, ts, 0n), cells(ts, T.int)));
    const zoned = new A.Timestamp(Cls, 'Europe/Paris');
    cols.push(column(`tstz_${unit}`, zoned, tsText(unit, 'Europe/Paris'), prim(zoned, BigInt64Array, ts, 0n), cells(ts, T.int)));
    const d = new A.Duration(Cls);
    cols.push(column(`dur_${unit}`, d, `duration[${unit}]`, prim(d, BigInt64Array, dur, 0n), cells(dur, T.int)));
  }
  cols.push(
    column('ym', new A.IntervalYearMonth(), 'month_interval', prim(new A.IntervalYearMonth(), Int32Array, ym), cells(ym, T.int)),
    column('dt', new A.IntervalDayTime(), 'day_time_interval', int32Groups(new A.IntervalDayTime(), 2, dt), cells(dt, T.dt)),
    column('mdn', new A.IntervalMonthDayNano(), 'month_day_nano_interval', monthDayNanos(mdn), cells(mdn, T.mdn)),
    column('dec', new A.Decimal(2, 10, 128), 'decimal128(10, 2)', decimals(10, 2, dec), cells(dec, T.int)),
    column('dec38', new A.Decimal(0, 38, 128), 'decimal128(38, 0)', decimals(38, 0, dec38), cells(dec38, T.int)),
  );
  return cols;
}

function nested() {
  // list<int32>: [1, 2], null, [], [3]
  const listChild = prim(new A.Int32(), Int32Array, [1, 2, null, 3]);
  const listType = new A.List(new A.Field('item', new A.Int32(), true));
  const lists = listOf(listType, [2, null, 0, 2], listChild);
  // large_list<utf8>
  const llChild = binaryLike(new A.Utf8(), ['a', 'bc', 'd'], false);
  const llType = new A.LargeList(new A.Field('item', new A.Utf8(), true));
  const largeLists = listOf(llType, [1, 0, null, 2], llChild, true);
  // fixed_size_list<int16>[2]
  const fslChild = prim(new A.Int16(), Int16Array, [1, 2, 0, 0, 5, null, 7, 8]);
  const fslType = new A.FixedSizeList(2, new A.Field('item', new A.Int16(), true));
  const fsl = A.makeData({ type: fslType, length: 4, nullCount: 1, nullBitmap: bitmap([1, null, 1, 1]), child: fslChild });
  // struct<a: int32, b: utf8 not null>
  const structType = new A.Struct([new A.Field('a', new A.Int32(), true), new A.Field('b', new A.Utf8(), false)]);
  const structs = A.makeData({ type: structType, length: 4, nullCount: 1, nullBitmap: bitmap([1, 1, null, 1]),
    children: [prim(new A.Int32(), Int32Array, [1, null, 0, 4]), binaryLike(new A.Utf8(), ['x', 'y', '', 'it\'s'], false)] });
  // map<utf8, int32>
  const entriesType = new A.Struct([new A.Field('key', new A.Utf8(), false), new A.Field('value', new A.Int32(), true)]);
  const entries = A.makeData({ type: entriesType, length: 3, nullCount: 0,
    children: [binaryLike(new A.Utf8(), ['k1', 'k2', 'k3'], false), prim(new A.Int32(), Int32Array, [10, null, 30])] });
  const mapType = new A.Map_(new A.Field('entries', entriesType, false), true);
  const maps = listOf(mapType, [2, 0, null, 1], entries);
  // dense_union<i: int32=5, s: utf8=7>
  const denseType = new A.DenseUnion([5, 7], [new A.Field('i', new A.Int32(), true), new A.Field('s', new A.Utf8(), true)]);
  const dense = A.makeData({ type: denseType, length: 4, nullCount: 0, typeIds: Int8Array.from([5, 7, 5, 7]),
    valueOffsets: Int32Array.from([0, 0, 1, 1]),
    children: [prim(new A.Int32(), Int32Array, [11, null]), binaryLike(new A.Utf8(), ['u', 'v'], false)] });
  // sparse_union<i: int32=0, s: utf8=1>
  const sparseType = new A.SparseUnion([0, 1], [new A.Field('i', new A.Int32(), true), new A.Field('s', new A.Utf8(), true)]);
  const sparse = A.makeData({ type: sparseType, length: 4, nullCount: 0, typeIds: Int8Array.from([0, 1, 1, 0]),
    children: [prim(new A.Int32(), Int32Array, [1, 0, 0, null]), binaryLike(new A.Utf8(), ['', 'p', 'q', ''], false)] });

  const s = T.str;
  return [
    column('list', listType, 'list<item: int32>', lists, ['[1,2]', 'null', '[]', '[null,3]']),
    column('large_list', llType, 'large_list<item: string>', largeLists, [`[${s('a')}]`, '[]', 'null', `[${s('bc')},${s('d')}]`]),
    column('fsl', fslType, 'fixed_size_list<item: int16>[2]', fsl, ['[1,2]', 'null', '[5,null]', '[7,8]']),
    column('struct', structType, 'struct<a: int32, b: string not null>', structs,
      [`{a=1,b=${s('x')}}`, `{a=null,b=${s('y')}}`, 'null', `{a=4,b=${s("it's")}}`]),
    column('map', mapType, 'map<string, int32, keys_sorted>', maps, [`{${s('k1')}:10,${s('k2')}:null}`, '{}', 'null', `{${s('k3')}:30}`]),
    column('dense', denseType, 'dense_union<i: int32=5, s: string=7>', dense, ['5:11', `7:${s('u')}`, '5:null', `7:${s('v')}`]),
    column('sparse', sparseType, 'sparse_union<i: int32=0, s: string=1>', sparse, ['0:1', `1:${s('p')}`, `1:${s('q')}`, '0:null']),
  ];
}

// Two batches over one growing dictionary: the second batch's dictionary
// shares its first chunk with the first batch's, so the writer sends only
// the new chunk, as a delta.
const wordChunks = [binaryLike(new A.Utf8(), ['alpha', 'beta'], false), binaryLike(new A.Utf8(), ['gamma', 'delta'], false)];
function dictionaries(batch) {
  const words = ['alpha', 'beta', 'gamma', 'delta'];
  const dictType = new A.Dictionary(new A.Utf8(), new A.Int32(), 0, false);
  const idx = batch === 0 ? [0, 1, null, 0] : [2, 3, null, 1];
  const dict = new A.Vector(batch === 0 ? wordChunks.slice(0, 1) : wordChunks);
  const data = A.makeData({ type: dictType, length: idx.length, nullCount: nullCount(idx), nullBitmap: bitmap(idx),
    data: Int32Array.from(idx.map((v) => v ?? 0)), dictionary: dict });
  const dict8 = new A.Dictionary(new A.Int64(), new A.Int8(), 1, true);
  const idx8 = [1, 0, 1, null];
  const data8 = A.makeData({ type: dict8, length: 4, nullCount: 1, nullBitmap: bitmap(idx8),
    data: Int8Array.from(idx8.map((v) => v ?? 0)), dictionary: A.makeVector(prim(new A.Int64(), BigInt64Array, [-5n, 2n ** 40n])) });
  const values8 = [-5n, 2n ** 40n];
  return [
    column('words', dictType, 'dictionary<values=string, indices=int32, ordered=0>', data,
      idx.map((i) => (i === null ? 'null' : T.str(words[i])))),
    column('numbers', dict8, 'dictionary<values=int64, indices=int8, ordered=1>', data8,
      idx8.map((i) => (i === null ? 'null' : String(values8[i])))),
  ];
}

function metadataColumns() {
  const uuid = [[...Array(16).keys()], null, Array(16).fill(255)];
  const meta = new Map([['ARROW:extension:name', 'arrow.uuid'], ['ARROW:extension:metadata', ''], ['OMBREL:type_details', 'uuid']]);
  const plain = new Map([['OMBREL:type_details', 'decimal(10,2)'], ['OMBREL:type_precision', '10'], ['OMBREL:type_scale', '2']]);
  return [
    column('id', new A.FixedSizeBinary(16), 'fixed_size_binary[16]', fixedBinary(16, uuid), cells(uuid, T.bin), { metadata: meta }),
    column('amount', new A.Decimal(2, 10, 128), 'decimal128(10, 2)', decimals(10, 2, [1n, null, -100n]), ['1', 'null', '-100'],
      { metadata: plain, nullable: false }),
  ];
}

function bulk(rows) {
  const ints = Array.from({ length: rows }, (_, i) => (i % 7 === 3 ? null : BigInt(i * 1000003 - 5000)));
  const strs = Array.from({ length: rows }, (_, i) => (i % 11 === 5 ? null : `row ${i} ${'x'.repeat(i % 13)}`));
  const dbl = Array.from({ length: rows }, (_, i) => (i % 5 === 1 ? null : i / 3));
  return [
    column('id', new A.Int64(), 'int64', prim(new A.Int64(), BigInt64Array, ints, 0n), cells(ints, T.int)),
    column('text', new A.Utf8(), 'string', binaryLike(new A.Utf8(), strs, false), cells(strs, T.str)),
    column('value', new A.Float64(), 'double', prim(new A.Float64(), Float64Array, dbl), cells(dbl, T.f64)),
  ];
}

// Columns holding only nulls: the writer sends them without a validity
// bitmap, the null count alone saying that every slot is null. The struct's
// member 'a' is such a column inside a valid struct, so reading it goes
// through a slice.
function allNulls() {
  const rows = 5;
  const none = Array(rows).fill(null);
  // Stored values behind the nulls, which must never show.
  const ints = A.makeData({ type: new A.Int32(), length: rows, nullCount: rows, data: Int32Array.from([1, 2, 3, 4, 5]) });
  const strs = A.makeData({ type: new A.Utf8(), length: rows, nullCount: rows,
    valueOffsets: Int32Array.from([0, 1, 2, 3, 4, 5]), data: utf8('abcde') });
  const memberA = A.makeData({ type: new A.Int64(), length: rows, nullCount: rows,
    data: BigInt64Array.from([11n, 6n, 7n, 8n, 9n]) });
  const memberB = prim(new A.Int32(), Int32Array, [11, 6, 7, 8, 9]);
  const structType = new A.Struct([new A.Field('a', new A.Int64(), true), new A.Field('b', new A.Int32(), true)]);
  const structs = A.makeData({ type: structType, length: rows, nullCount: 0, children: [memberA, memberB] });
  return [
    column('ints', new A.Int32(), 'int32', ints, cells(none, T.int)),
    column('strs', new A.Utf8(), 'string', strs, cells(none, T.str)),
    column('s', structType, 'struct<a: int64, b: int32>', structs, [11, 6, 7, 8, 9].map((b) => `{a=null,b=${b}}`)),
  ];
}

// A dictionary whose values hold a dictionary (a struct with a
// dictionary-encoded member), both growing by a delta in the second batch:
// inner words alpha, beta, then gamma; outer entries pointing at them.
const innerWordChunks = [binaryLike(new A.Utf8(), ['alpha', 'beta'], false), binaryLike(new A.Utf8(), ['gamma'], false)];
function nestedDictionaries(batch) {
  const words = ['alpha', 'beta', 'gamma'];
  const innerType = new A.Dictionary(new A.Utf8(), new A.Int32(), 10, false);
  const innerDict = new A.Vector(batch === 0 ? innerWordChunks.slice(0, 1) : innerWordChunks);
  const entryType = new A.Struct([new A.Field('w', innerType, false)]);
  const entryData = (indices) => A.makeData({ type: entryType, length: indices.length, nullCount: 0,
    children: [A.makeData({ type: innerType, length: indices.length, nullCount: 0,
      data: Int32Array.from(indices), dictionary: innerDict })] });
  // Outer dictionary entries, as indices into the inner words.
  const outerChunks = [entryData([1, 0]), entryData([2])];
  const entries = [1, 0, 2];
  const outerType = new A.Dictionary(entryType, new A.Int32(), 11, false);
  const outerDict = new A.Vector(batch === 0 ? outerChunks.slice(0, 1) : outerChunks);
  const idx = batch === 0 ? [0, 1, null, 0] : [2, 1, 2, null];
  const data = A.makeData({ type: outerType, length: idx.length, nullCount: nullCount(idx), nullBitmap: bitmap(idx),
    data: Int32Array.from(idx.map((v) => v ?? 0)), dictionary: outerDict });
  return [
    column('nested', outerType,
      'dictionary<values=struct<w: dictionary<values=string, indices=int32, ordered=0> not null>, indices=int32, ordered=0>',
      data, idx.map((i) => (i === null ? 'null' : `{w=${T.str(words[entries[i]])}}`))),
  ];
}

// ---- writing ----

function writeStream(name, batchesOfColumns, options = {}) {
  const first = batchesOfColumns[0] ?? bulk(0);
  const fields = first.map((c) => new A.Field(c.name, c.type, c.nullable, c.metadata ?? null));
  const schema = new A.Schema(fields, options.schemaMetadata ?? null);
  const batches = batchesOfColumns.map((cols) => {
    const length = cols.length ? cols[0].data.length : 0;
    const struct = A.makeData({ type: new A.Struct(fields), length, nullCount: 0, children: cols.map((c) => c.data) });
    return new A.RecordBatch(schema, struct);
  });
  const writer = new A.RecordBatchStreamWriter({ compressionType: options.compression ?? null,
    writeLegacyIpcFormat: options.legacy ?? false });
  writer.reset(undefined, schema);
  for (const b of batches) writer.write(b);
  writer.finish();
  const bytes = writer.toUint8Array(true);
  writeFileSync(join(outDir, `${name}.arrows`), bytes);

  let text = `columns ${first.length}\n`;
  first.forEach((c, i) => { text += `column ${i} ${c.name} ${c.typeText}\n`; });
  let rowBase = 0;
  for (const cols of batchesOfColumns) {
    const length = cols.length ? cols[0].data.length : 0;
    cols.forEach((c, i) => c.texts.forEach((t, r) => { text += `cell ${i} ${rowBase + r} ${t}\n`; }));
    rowBase += length;
  }
  text += `rows ${rowBase}\nbatches ${batchesOfColumns.length}\n`;
  writeFileSync(join(outDir, `${name}.cells`), text);
  console.log(`${name}: ${bytes.length} bytes, ${batchesOfColumns.length} batches`);
}

await zstdInit();
A.compressionRegistry.set(A.CompressionType.ZSTD, {
  // The codec gets views into larger buffers: hand it exact copies.
  encode: (data) => zstdCompress(data.slice(), 3),
  decode: (data) => zstdDecompress(data.slice()),
});
A.compressionRegistry.set(A.CompressionType.LZ4_FRAME, {
  encode: (data) => lz4.compress(data.slice()),
  decode: (data) => lz4.decompress(data.slice()),
});

const prims = primitives();
writeStream('primitives', [prims, prims.map((c) => ({ ...c, data: c.data }))]);
writeStream('nested', [nested()]);
writeStream('dictionary', [dictionaries(0), dictionaries(1)]);
writeStream('metadata', [metadataColumns()], { schemaMetadata: new Map([['origin', 'fixture'], ['rows', '3']]) });
writeStream('legacy_framing', [bulk(20)], { legacy: true });
writeStream('empty', [bulk(0)]);
writeStream('small', [bulk(40), bulk(25)]);
writeStream('schema_only', []);
writeStream('zstd', [bulk(3000), bulk(500)], { compression: A.CompressionType.ZSTD });
writeStream('zstd_primitives', [prims], { compression: A.CompressionType.ZSTD });
writeStream('zstd_nested', [nested()], { compression: A.CompressionType.ZSTD });
writeStream('lz4', [bulk(100)], { compression: A.CompressionType.LZ4_FRAME });
writeStream('all_null', [allNulls()]);
writeStream('nested_dictionary', [nestedDictionaries(0), nestedDictionaries(1)]);
