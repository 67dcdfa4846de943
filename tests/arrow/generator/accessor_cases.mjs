// Writes the Arrow result-path oracle: one stream, written by the npm
// apache-arrow package, holding a column of every Arrow type the driver
// describes or refuses (with NULLs), and beside it what the driver must make
// of each column and cell, computed here with BigInt and Date.UTC:
//
//   column <index> <name>
//   describe ok <sql type> <column size> <datetime digits>
//   describe error <message>
//   cell <row> <C type> <precision> <scale> <rc> <SQLSTATE or -> <indicator> <bytes, hex or ->
//   text <row> null | text <row> x<UTF-8 hex> x<UTF-16LE hex> x<UTF-32LE hex>
//
// "cell" lines are deliveries to the column's natural C type; "text" lines
// what SQL_C_CHAR and SQL_C_WCHAR receive (under the second engine's
// settings: 6 fraction digits, 9 for nanosecond columns, zoned timestamps
// marked UTC).
//
// Usage: node accessor_cases.mjs <output directory>
import * as A from 'apache-arrow';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const outDir = process.argv[2] ?? '../../lib/result_set_fetcher/arrow_ipc/fixtures';
mkdirSync(outDir, { recursive: true });

const ROWS = 4;
const C = { CHAR: 1, WCHAR: -8, BINARY: -2, BIT: -7, STINYINT: -26, SSHORT: -15, SLONG: -16, SBIGINT: -25,
  FLOAT: 7, DOUBLE: 8, NUMERIC: 2, TYPE_DATE: 91, TYPE_TIME: 92, TYPE_TIMESTAMP: 93 };
const SQL = { VARCHAR: 12, BIT: -7, SMALLINT: 5, TINYINT: -6, INTEGER: 4, BIGINT: -5, DECIMAL: 3, REAL: 7,
  DOUBLE: 8, VARBINARY: -3, DATE: 91, TIME: 92, TIMESTAMP: 93 };

// ---- Arrow data ----

const enc = (s) => new TextEncoder().encode(s);
const nulls = (values) => values.filter((v) => v === null).length;
function validity(values) {
  const bits = new Uint8Array(8);
  values.forEach((v, i) => { if (v !== null) bits[i >> 3] |= 1 << (i & 7); });
  return bits;
}
function fixed(type, Ctor, values, zero = 0) {
  return A.makeData({ type, length: values.length, nullCount: nulls(values), nullBitmap: validity(values),
    data: Ctor.from(values.map((v) => (v === null ? zero : v))) });
}
function bytesOf(type, values, large) {
  const parts = values.map((v) => (v === null ? new Uint8Array(0) : typeof v === 'string' ? enc(v) : Uint8Array.from(v)));
  const offsets = [0];
  parts.forEach((p) => offsets.push(offsets.at(-1) + p.length));
  const data = new Uint8Array(offsets.at(-1));
  parts.forEach((p, i) => data.set(p, offsets[i]));
  return A.makeData({ type, length: values.length, nullCount: nulls(values), nullBitmap: validity(values),
    valueOffsets: large ? BigInt64Array.from(offsets.map(BigInt)) : Int32Array.from(offsets), data });
}
function fixedBinary(width, values) {
  const data = new Uint8Array(width * values.length);
  values.forEach((v, i) => { if (v !== null) data.set(v, i * width); });
  return A.makeData({ type: new A.FixedSizeBinary(width), length: values.length, nullCount: nulls(values),
    nullBitmap: validity(values), data });
}
const le = (v, bytes) => Array.from({ length: bytes }, (_, k) => Number((BigInt.asUintN(bytes * 8, v) >> BigInt(8 * k)) & 0xffn));
function decimals(precision, scale, values, bits = 128) {
  const words = new Uint32Array(values.length * (bits / 32));
  values.forEach((v, i) => {
    if (v === null) return;
    const b = le(v, bits / 8);
    for (let k = 0; k < bits / 32; ++k) words[i * (bits / 32) + k] = b[4 * k] | (b[4 * k + 1] << 8) | (b[4 * k + 2] << 16) | (b[4 * k + 3] << 24);
  });
  return A.makeData({ type: new A.Decimal(scale, precision, bits), length: values.length, nullCount: nulls(values),
    nullBitmap: validity(values), data: words });
}
function lists(type, counts, child, large) {
  const offsets = [0];
  counts.forEach((c) => offsets.push(offsets.at(-1) + (c ?? 0)));
  return A.makeData({ type, length: counts.length, nullCount: nulls(counts), nullBitmap: validity(counts),
    valueOffsets: large ? BigInt64Array.from(offsets.map(BigInt)) : Int32Array.from(offsets), child });
}

// ---- expected deliveries ----

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const i16 = (v) => le(BigInt(v), 2);
const u32 = (v) => le(BigInt(v), 4);
function floatBytes(v, single) {
  const view = new DataView(new ArrayBuffer(single ? 4 : 8));
  single ? view.setFloat32(0, v, true) : view.setFloat64(0, v, true);
  return Array.from(new Uint8Array(view.buffer));
}
const floorDiv = (a, b) => { const q = a / b; return (a % b !== 0n && (a < 0n) !== (b < 0n)) ? q - 1n : q; };
const pad = (n, w) => String(n).padStart(w, '0');
function civil(days) {
  const d = new Date(Date.UTC(1970, 0, 1) + Number(days) * 86400000);
  return [d.getUTCFullYear(), d.getUTCMonth() + 1, d.getUTCDate()];
}
const PER_SECOND = { s: 1n, ms: 1000n, us: 1000000n, ns: 1000000000n };
const MAX64 = 2n ** 63n - 1n;

const ok = (cType, bytes, indicator, extra = {}) => ({ cType, rc: 0, state: '-', indicator, bytes, ...extra });
const fail = (cType, state) => ({ cType, rc: -1, state, indicator: -999, bytes: null });
const outOfOdbc = (cType) => fail(cType, '22018');

function dateCell(days) {
  const [y, m, d] = civil(days);
  if (y < 1 || y > 9999) return outOfOdbc(C.TYPE_DATE);
  return ok(C.TYPE_DATE, [...i16(y), ...i16(m), ...i16(d)], 6);
}
function timeCell(value, unit) {
  const s = floorDiv(value, PER_SECOND[unit]);
  if (s < 0n || s > 86399n) return outOfOdbc(C.TYPE_TIME);
  return ok(C.TYPE_TIME, [...i16(s / 3600n), ...i16((s % 3600n) / 60n), ...i16(s % 60n)], 6);
}
function timestampParts(value, unit) {
  const per = PER_SECOND[unit];
  const s = floorDiv(value, per);
  const nanos = (value - s * per) * (1000000000n / per);
  const day = floorDiv(s, 86400n);
  const sod = s - day * 86400n;
  return { date: civil(day), sod, nanos };
}
function timestampCell(value, unit) {
  if (value === MAX64 || value === -MAX64) return outOfOdbc(C.TYPE_TIMESTAMP);
  const { date: [y, m, d], sod, nanos } = timestampParts(value, unit);
  if (y < 1 || y > 9999) return outOfOdbc(C.TYPE_TIMESTAMP);
  return ok(C.TYPE_TIMESTAMP, [...i16(y), ...i16(m), ...i16(d), ...i16(sod / 3600n), ...i16((sod % 3600n) / 60n),
    ...i16(sod % 60n), ...u32(nanos)], 16);
}
function numericCell(value, precision, scale) {
  const magnitude = value < 0n ? -value : value;
  return ok(C.NUMERIC, [precision, scale & 0xff, value < 0n ? 0 : 1, ...le(magnitude, 16)], 19,
    { precision, scale });
}

// Texts of the second engine's style.
function dateText(days) {
  const [y, m, d] = civil(days);
  return y <= 0 ? `${pad(1 - y, 4)}-${pad(m, 2)}-${pad(d, 2)} (BC)` : `${pad(y, 4)}-${pad(m, 2)}-${pad(d, 2)}`;
}
const clock = (s) => `${pad(s / 3600n, 2)}:${pad((s % 3600n) / 60n, 2)}:${pad(s % 60n, 2)}`;
const fraction = (nanos, digits) => String(nanos).padStart(9, '0').slice(0, digits);
function dayTime(seconds, nanos, digits) {
  let negative = false;
  if (seconds < 0n) {
    negative = true;
    if (nanos > 0n) { seconds = -seconds - 1n; nanos = 1000000000n - nanos; } else { seconds = -seconds; }
  }
  return `${negative ? '-' : ''}${seconds / 86400n} ${clock(seconds % 86400n)}.${fraction(nanos, digits)}`;
}
const yearMonth = (m) => (m >= 0 ? `${Math.trunc(m / 12)}-${m % 12}` : `-${Math.trunc(-m / 12)}-${-m % 12}`);
function needsQuotes(s) {
  return s === '' || /^[ \t\n\v\f\r]|[ \t\n\v\f\r]$/.test(s) || s.toLowerCase() === 'null' || /["'(),:=[\\\]{}]/.test(s);
}
const quoted = (s) => `'${s.replace(/[\\']/g, (c) => '\\' + c)}'`;
const child = (s) => (s === null ? 'NULL' : needsQuotes(s) ? quoted(s) : s);
function bits(bytes) {
  let out = '';
  for (let b = 7 - bytes[0]; b >= 0; --b) out += (bytes[1] >> b) & 1;
  for (let i = 2; i < bytes.length; ++i) for (let b = 7; b >= 0; --b) out += (bytes[i] >> b) & 1;
  return out;
}
function bignumBytes(v) {
  const negative = v < 0n;
  let m = negative ? -v : v;
  const mag = [];
  while (m > 0n) { mag.unshift(Number(m & 0xffn)); m >>= 8n; }
  const header = [0x80 | (mag.length >> 16), (mag.length >> 8) & 0xff, mag.length & 0xff];
  const all = [...header, ...mag];
  return negative ? all.map((b) => b ^ 0xff) : all;
}
const upperHex = (bytes) => hex(bytes).toUpperCase();

// ---- columns ----

const columns = [];
function column(name, type, data, options = {}) {
  columns.push({ name, type, data, metadata: options.metadata ?? new Map([['OMBREL:type_details', options.details ?? 'X']]),
    nullable: options.nullable ?? true, describe: options.describe, cells: options.cells ?? [], texts: options.texts ?? [] });
}
const details = (text, extra = []) => new Map([['OMBREL:type_details', text], ...extra]);
const textsOf = (values, f = (v) => String(v)) => values.map((v) => (v === null ? null : f(v)));
const describe = (sql, size, digits = 0) => ({ sql, size, digits });

column('n', new A.Null(), A.makeData({ type: new A.Null(), length: ROWS }),
  { describe: describe(SQL.VARCHAR, 65535), texts: [null, null, null, null] });

const bools = [true, false, null, true];
{
  const data = new Uint8Array(8);
  bools.forEach((v, i) => { if (v) data[0] |= 1 << i; });
  column('b', new A.Bool(), A.makeData({ type: new A.Bool(), length: ROWS, nullCount: 1, nullBitmap: validity(bools), data }),
    { describe: describe(SQL.BIT, 1), cells: bools.map((v) => v === null ? null : ok(C.BIT, [v ? 1 : 0], 1)),
      texts: textsOf(bools, (v) => (v ? '1' : '0')) });
}
for (const [name, Type, Ctor, cType, width, values, sql, size] of [
  ['i8', A.Int8, Int8Array, C.STINYINT, 1, [-128, 127, null, 0], SQL.TINYINT, 3],
  ['i16', A.Int16, Int16Array, C.SSHORT, 2, [-32768, null, 32767, 1], SQL.SMALLINT, 5],
  ['i32', A.Int32, Int32Array, C.SLONG, 4, [7, null, 9, -2147483648], SQL.INTEGER, 10],
  ['i64', A.Int64, BigInt64Array, C.SBIGINT, 8, [-(2n ** 63n), 2n ** 63n - 1n, null, 42n], SQL.BIGINT, 19],
]) {
  column(name, new Type(), fixed(new Type(), Ctor, values, width === 8 ? 0n : 0), { describe: describe(sql, size),
    cells: values.map((v) => (v === null ? null : ok(cType, le(BigInt(v), width), width))), texts: textsOf(values) });
}
for (const [name, Type, Ctor, cType, width, values, sql, size] of [
  ['u8', A.Uint8, Uint8Array, C.SSHORT, 2, [0, 255, null, 128], SQL.SMALLINT, 3],
  ['u16', A.Uint16, Uint16Array, C.SLONG, 4, [65535, null, 1, 32768], SQL.INTEGER, 5],
  ['u32', A.Uint32, Uint32Array, C.SBIGINT, 8, [4294967295, 0, null, 2147483648], SQL.BIGINT, 10],
]) {
  column(name, new Type(), fixed(new Type(), Ctor, values), { describe: describe(sql, size),
    cells: values.map((v) => (v === null ? null : ok(cType, le(BigInt(v), width), width))), texts: textsOf(values) });
}
{
  const values = [0n, 2n ** 64n - 1n, null, 2n ** 63n];
  column('u64', new A.Uint64(), fixed(new A.Uint64(), BigUint64Array, values, 0n), { describe: describe(SQL.DECIMAL, 20),
    cells: values.map((v) => (v === null ? null : numericCell(v, 20, 0))), texts: textsOf(values) });
}
{
  const f32 = [1.5, -0.25, null, 100];
  column('f32', new A.Float32(), fixed(new A.Float32(), Float32Array, f32), { describe: describe(SQL.REAL, 24),
    cells: f32.map((v) => (v === null ? null : ok(C.FLOAT, floatBytes(v, true), 4))), texts: textsOf(f32) });
  const f64 = [null, 3.25, -1e-3, 12345678];
  column('f64', new A.Float64(), fixed(new A.Float64(), Float64Array, f64), { describe: describe(SQL.DOUBLE, 53),
    cells: f64.map((v) => (v === null ? null : ok(C.DOUBLE, floatBytes(v, false), 8))), texts: textsOf(f64) });
}
{
  const strs = ['h\u00e9llo', '', null, 'a\u{1F600}b, "quoted" text that runs past a small buffer'];
  for (const [name, Type, large] of [['s', A.Utf8, false], ['ls', A.LargeUtf8, true]]) {
    column(name, new Type(), bytesOf(new Type(), strs, large), { describe: describe(SQL.VARCHAR, 65535), texts: strs });
  }
  const bins = [[1, 2, 255], [], null, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10]];
  for (const [name, Type, large] of [['bin', A.Binary, false], ['lbin', A.LargeBinary, true]]) {
    column(name, new Type(), bytesOf(new Type(), bins, large), { describe: describe(SQL.VARBINARY, 32767),
      cells: bins.map((v) => (v === null ? null : ok(C.BINARY, v, v.length))), texts: textsOf(bins, upperHex) });
  }
}
{
  const days = [0, 2932897, 1, -719163];
  column('d32', new A.DateDay(), fixed(new A.DateDay(), Int32Array, days), { describe: describe(SQL.DATE, 10),
    cells: days.map((d) => dateCell(BigInt(d))), texts: days.map((d) => {
      const [y, m, dd] = civil(BigInt(d));
      return y >= 1 && y <= 9999 ? `${pad(y, 4)}-${pad(m, 2)}-${pad(dd, 2)}` : dateText(BigInt(d));
    }) });
  const days2 = [null, -719162, 2932896, 19782];
  column('d32b', new A.DateDay(), fixed(new A.DateDay(), Int32Array, days2), { describe: describe(SQL.DATE, 10),
    cells: days2.map((d) => (d === null ? null : dateCell(BigInt(d)))), texts: days2.map((d) => (d === null ? null : dateText(BigInt(d)))) });
}
const UNITS = [['s', A.TimeUnit.SECOND, 0], ['ms', A.TimeUnit.MILLISECOND, 3], ['us', A.TimeUnit.MICROSECOND, 6],
  ['ns', A.TimeUnit.NANOSECOND, 9]];
for (const [unit, U, digits] of UNITS) {
  const per = PER_SECOND[unit];
  const textDigits = unit === 'ns' ? 9 : 6;
  for (const zone of [null, 'UTC']) {
    const values = [0n, -1n, null, (1700000000n * per) + per / 2n, MAX64];
    const four = unit === 's' ? [0n, -1n, null, 253402300799n] : values.slice(0, 4);
    const type = new A.Timestamp(U, zone);
    const name = `ts_${unit}${zone ? '_tz' : ''}`;
    const typeName = zone ? 'timestamptz' : ({ s: 'timestamp_s', ms: 'timestamp_ms', us: 'timestamp', ns: 'timestamp_ns' })[unit];
    column(name, type, fixed(type, BigInt64Array, four, 0n), { details: typeName.toUpperCase(),
      describe: describe(SQL.TIMESTAMP, zone ? 67 : 32, digits),
      cells: four.map((v) => (v === null ? null : timestampCell(v, unit))),
      texts: four.map((v) => {
        if (v === null) return null;
        const { date: [y, m, d], sod, nanos } = timestampParts(v, unit);
        return `${pad(y, 4)}-${pad(m, 2)}-${pad(d, 2)} ${clock(sod)}.${fraction(nanos, textDigits)}${zone ? ' UTC' : ''}`;
      }) });
  }
  const inf = new A.Timestamp(U);
  column(`inf_${unit}`, inf, fixed(inf, BigInt64Array, [MAX64, -MAX64, null, 0n], 0n), { describe: describe(SQL.TIMESTAMP, 32, digits),
    cells: [outOfOdbc(C.TYPE_TIMESTAMP), outOfOdbc(C.TYPE_TIMESTAMP), null, timestampCell(0n, unit)],
    texts: ['infinity', '-infinity', null, `1970-01-01 00:00:00.${fraction(0n, textDigits)}`] });
  const time = unit === 's' || unit === 'ms' ? new A.Time(U, 32) : new A.Time(U, 64);
  const tvalues = [0n, 86399n * per + per - 1n, null, -1n];
  const ttype = time;
  column(`t_${unit}`, ttype, unit === 's' || unit === 'ms' ? fixed(ttype, Int32Array, tvalues.map((v) => (v === null ? null : Number(v))))
    : fixed(ttype, BigInt64Array, tvalues, 0n), { describe: describe(SQL.TIME, 21, digits),
    cells: tvalues.map((v) => (v === null ? null : timeCell(v, unit))),
    texts: tvalues.map((v) => {
      if (v === null) return null;
      const s = floorDiv(v, per);
      if (s < 0n) return `${'-'}`;  // replaced below
      return `${clock(s)}.${fraction((v - s * per) * (1000000000n / per), textDigits)}`;
    }) });
  // A time before midnight has no ODBC form, and no text to check either.
  const tcol = columns.at(-1);
  tcol.texts[3] = undefined;
  const dtype = new A.Duration(U);
  const dvalues = [0n, -1500n * per / 1000n || -2n, null, 90061n * per + 1n];
  column(`dur_${unit}`, dtype, fixed(dtype, BigInt64Array, dvalues, 0n), { describe: describe(SQL.VARCHAR, 65535),
    texts: dvalues.map((v) => {
      if (v === null) return null;
      const s = floorDiv(v, per);
      return dayTime(s, (v - s * per) * (1000000000n / per), 6);
    }) });
}
{
  const ym = [14, -14, null, -5];
  column('ym', new A.IntervalYearMonth(), fixed(new A.IntervalYearMonth(), Int32Array, ym), { describe: describe(SQL.VARCHAR, 65535),
    texts: ym.map((m) => (m === null ? null : yearMonth(m))) });
  const dt = [[1, 2], [-1, -500], null, [0, 0]];
  const words = new Int32Array(8);
  dt.forEach((v, i) => { if (v) words.set(v, 2 * i); });
  column('dt', new A.IntervalDayTime(), A.makeData({ type: new A.IntervalDayTime(), length: ROWS, nullCount: 1,
    nullBitmap: validity(dt), data: words }), { describe: describe(SQL.VARCHAR, 65535),
    texts: dt.map((v) => {
      if (v === null) return null;
      const total = BigInt(v[0]) * 86400000n + BigInt(v[1]);
      const s = floorDiv(total, 1000n);
      return dayTime(s, (total - s * 1000n) * 1000000n, 6);
    }) });
  const mdn = [[14, 0, 0n], [14, 1, 0n], null, [0, -1, -1500000000n]];
  const mwords = new Int32Array(16);
  mdn.forEach((v, i) => {
    if (!v) return;
    const ns = BigInt.asUintN(64, v[2]);
    mwords.set([v[0], v[1], Number(ns & 0xffffffffn) | 0, Number(ns >> 32n) | 0], 4 * i);
  });
  column('mdn', new A.IntervalMonthDayNano(), A.makeData({ type: new A.IntervalMonthDayNano(), length: ROWS, nullCount: 1,
    nullBitmap: validity(mdn), data: mwords }), { describe: describe(SQL.VARCHAR, 65535),
    texts: mdn.map((v) => {
      if (v === null) return null;
      const [months, days, ns] = v;
      if (days === 0 && ns === 0n) return yearMonth(months);
      const whole = floorDiv(ns, 1000000000n);
      const text = dayTime(BigInt(days) * 86400n + whole, ns - whole * 1000000000n, 6);
      return months !== 0 ? `${yearMonth(months)} ${text}` : text;
    }) });
}
{
  const max38 = 10n ** 38n - 1n;
  const d38 = [max38, -max38, null, 1n];
  column('dec38', new A.Decimal(0, 38, 128), decimals(38, 0, d38), { details: 'DECIMAL(38,0)', describe: describe(SQL.DECIMAL, 38),
    cells: d38.map((v) => (v === null ? null : numericCell(v, 38, 0))), texts: textsOf(d38) });
  const d2 = [12345n, -12345n, null, 5n];
  column('dec', new A.Decimal(2, 10, 128), decimals(10, 2, d2), { details: 'DECIMAL(10,2)', describe: describe(SQL.DECIMAL, 10),
    cells: d2.map((v) => (v === null ? null : numericCell(v, 10, 2))), texts: ['123.45', '-123.45', null, '0.05'] });
  const dneg = [7n, -120n, null, 0n];
  column('decneg', new A.Decimal(-2, 10, 128), decimals(10, -2, dneg), { details: 'DECIMAL(10,-2)', describe: describe(SQL.DECIMAL, 10),
    cells: dneg.map((v) => (v === null ? null : numericCell(v, 10, -2))) });
}
{
  const listType = new A.List(new A.Field('item', new A.Utf8(), true));
  const child = bytesOf(new A.Utf8(), ['a', 'b,c', null, '', 'x'], false);
  column('list', listType, lists(listType, [4, 0, null, 1], child), { describe: describe(SQL.VARCHAR, 65535),
    texts: ['[a, \'b,c\', NULL, \'\']', '[]', null, '[x]'] });
  const llType = new A.LargeList(new A.Field('item', new A.Int32(), true));
  column('llist', llType, lists(llType, [2, null, 1, 0], fixed(new A.Int32(), Int32Array, [1, -2, null]), true),
    { describe: describe(SQL.VARCHAR, 65535), texts: ['[1, -2]', null, '[NULL]', '[]'] });
  const fslType = new A.FixedSizeList(2, new A.Field('item', new A.Int16(), true));
  column('fsl', fslType, A.makeData({ type: fslType, length: ROWS, nullCount: 1, nullBitmap: validity([1, null, 1, 1]),
    child: fixed(new A.Int16(), Int16Array, [1, 2, 0, 0, 5, null, 7, 8]) }), { describe: describe(SQL.VARCHAR, 65535),
    texts: ['[1, 2]', null, '[5, NULL]', '[7, 8]'] });
  const structType = new A.Struct([new A.Field('a', new A.Int32(), true), new A.Field('b', new A.Utf8(), true)]);
  const structData = A.makeData({ type: structType, length: ROWS, nullCount: 1, nullBitmap: validity([1, 1, null, 1]),
    children: [fixed(new A.Int32(), Int32Array, [1, null, 0, 4]), bytesOf(new A.Utf8(), ['it\'s', 'y', '', 'x=1'], false)] });
  column('st', structType, structData, { details: 'STRUCT(a INTEGER, b VARCHAR)', describe: describe(SQL.VARCHAR, 65535),
    texts: ["{'a': 1, 'b': 'it\\'s'}", "{'a': NULL, 'b': y}", null, "{'a': 4, 'b': 'x=1'}"] });
  column('tup', structType, structData, { details: 'TUPLE(a INTEGER, b VARCHAR)', describe: describe(SQL.VARCHAR, 65535),
    texts: ["(1, 'it\\'s')", '(NULL, y)', null, "(4, 'x=1')"] });
  const variantType = new A.Struct([new A.Field('metadata', new A.Binary(), true, new Map([['variant', 'true']])),
    new A.Field('value', new A.Binary(), true)]);
  column('var', variantType, A.makeData({ type: variantType, length: ROWS, nullCount: 0,
    children: [bytesOf(new A.Binary(), [[1], [2], [3], [4]], false), bytesOf(new A.Binary(), [[0x41], [], [0x27], [0x5c]], false)] }),
    { details: 'VARIANT', describe: describe(SQL.VARCHAR, 65535),
      texts: ["{'metadata': \\x01, 'value': A}", "{'metadata': \\x02, 'value': }", "{'metadata': \\x03, 'value': \\x27}",
        "{'metadata': \\x04, 'value': \\x5C}"] });
  const entries = new A.Struct([new A.Field('key', new A.Utf8(), false), new A.Field('value', new A.Int32(), true)]);
  const mapType = new A.Map_(new A.Field('entries', entries, false), false);
  const entryData = A.makeData({ type: entries, length: 3, nullCount: 0,
    children: [bytesOf(new A.Utf8(), ['k1', 'a:b', 'k3'], false), fixed(new A.Int32(), Int32Array, [10, null, 30])] });
  column('map', mapType, lists(mapType, [2, 0, null, 1], entryData), { describe: describe(SQL.VARCHAR, 65535),
    texts: ["{k1=10, 'a:b'=NULL}", '{}', null, '{k3=30}'] });
  const denseType = new A.DenseUnion([0, 1], [new A.Field('i', new A.Int32(), true), new A.Field('s', new A.Utf8(), true)]);
  column('dense', denseType, A.makeData({ type: denseType, length: ROWS, nullCount: 0, typeIds: Int8Array.from([0, 1, 0, 1]),
    valueOffsets: Int32Array.from([0, 0, 1, 1]), children: [fixed(new A.Int32(), Int32Array, [11, null]),
      bytesOf(new A.Utf8(), ['u', 'v,w'], false)] }), { describe: describe(SQL.VARCHAR, 65535),
    texts: ['11', 'u', null, 'v,w'] });
  const sparseType = new A.SparseUnion([5, 9], [new A.Field('i', new A.Int64(), true), new A.Field('s', new A.Utf8(), true)]);
  column('sparse', sparseType, A.makeData({ type: sparseType, length: ROWS, nullCount: 0, typeIds: Int8Array.from([5, 9, 9, 5]),
    children: [fixed(new A.Int64(), BigInt64Array, [1n, 0n, 0n, null], 0n), bytesOf(new A.Utf8(), ['', 'p', null, ''], false)] }),
  { describe: describe(SQL.VARCHAR, 65535), texts: ['1', 'p', null, null] });
}
{
  const words = ['alpha', 'beta', 'gamma'];
  const dict = A.makeVector(bytesOf(new A.Utf8(), words, false));
  const indices = [2, null, 0, 1];
  for (const [name, Index, Ctor, zero] of [['dict_i8', A.Int8, Int8Array, 0], ['dict_i16', A.Int16, Int16Array, 0],
    ['dict_i32', A.Int32, Int32Array, 0], ['dict_i64', A.Int64, BigInt64Array, 0n], ['dict_u8', A.Uint8, Uint8Array, 0],
    ['dict_u16', A.Uint16, Uint16Array, 0], ['dict_u32', A.Uint32, Uint32Array, 0], ['dict_u64', A.Uint64, BigUint64Array, 0n]]) {
    const type = new A.Dictionary(new A.Utf8(), new Index(), columns.length, false);
    const data = A.makeData({ type, length: ROWS, nullCount: 1, nullBitmap: validity(indices),
      data: Ctor.from(indices.map((v) => (v === null ? zero : typeof zero === 'bigint' ? BigInt(v) : v))), dictionary: dict });
    column(name, type, data, { describe: describe(SQL.VARCHAR, 65535), texts: indices.map((i) => (i === null ? null : words[i])) });
  }
}
// The second engine's own types inside Arrow storage.
{
  const opaque = (typeName) => [['ARROW:extension:name', 'arrow.opaque'],
    ['ARROW:extension:metadata', JSON.stringify({ type_name: typeName, vendor_name: 'DuckDB' })]];
  const b8 = [0, 2, null, 1];
  column('bool8', new A.Int8(), fixed(new A.Int8(), Int8Array, b8), { metadata: details('BOOLEAN', [['ARROW:extension:name', 'arrow.bool8']]),
    describe: describe(SQL.BIT, 1), cells: b8.map((v) => (v === null ? null : ok(C.BIT, [v ? 1 : 0], 1))),
    texts: b8.map((v) => (v === null ? null : v ? '1' : '0')) });
  const uuids = [[...Array(16).keys()], null, Array(16).fill(0xab), [0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0x12, 0xd3, 0xa4, 0x56, 0x42, 0x66, 0x14, 0x17, 0x40, 0x00]];
  const uuidText = (b) => { const h = hex(b); return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`; };
  column('uuid', new A.FixedSizeBinary(16), fixedBinary(16, uuids), { metadata: details('UUID', [['ARROW:extension:name', 'arrow.uuid']]),
    describe: describe(SQL.VARCHAR, 36), texts: uuids.map((b) => (b === null ? null : uuidText(b))) });
  const huge = [-1n, 2n ** 127n - 1n, null, -(2n ** 127n)];
  column('hugeint', new A.FixedSizeBinary(16), fixedBinary(16, huge.map((v) => (v === null ? null : le(v, 16)))),
    { metadata: details('HUGEINT', opaque('hugeint')), describe: describe(SQL.DECIMAL, 39),
      cells: [numericCell(-1n, 38, 0), fail(C.NUMERIC, '22003'), null, fail(C.NUMERIC, '22003')], texts: textsOf(huge) });
  const uhuge = [2n ** 128n - 1n, 0n, null, 10n ** 37n];
  column('uhugeint', new A.FixedSizeBinary(16), fixedBinary(16, uhuge.map((v) => (v === null ? null : le(v, 16)))),
    { metadata: details('UHUGEINT', opaque('uhugeint')), describe: describe(SQL.DECIMAL, 39),
      cells: [fail(C.NUMERIC, '22003'), numericCell(0n, 38, 0), null, numericCell(10n ** 37n, 38, 0)], texts: textsOf(uhuge) });
  const tz = [[(12n * 3600n + 34n * 60n + 56n) * 1000000n + 123456n, 19800], [0n, -18000], null, [86399999999n, 3601]];
  const tzWord = ([micros, offset]) => le((micros << 24n) | BigInt(57599 - offset), 8);
  const offsetText = (o) => { const m = Math.abs(o); let s = `${o < 0 ? '-' : '+'}${pad(Math.floor(m / 3600), 2)}:${pad(Math.floor((m % 3600) / 60), 2)}`; if (m % 60) s += `:${pad(m % 60, 2)}`; return s; };
  column('timetz', new A.FixedSizeBinary(8), fixedBinary(8, tz.map((v) => (v === null ? null : tzWord(v)))),
    { metadata: details('TIME WITH TIME ZONE', opaque('time_tz')), describe: describe(SQL.VARCHAR, 65535),
      texts: tz.map((v) => (v === null ? null : `${clock(v[0] / 1000000n)}.${pad(v[0] % 1000000n, 6)}${offsetText(v[1])}`)) });
  const bitValues = [[3, 5], [0, 0xff, 0x01], null, [7, 0x01]];
  column('bit', new A.Binary(), bytesOf(new A.Binary(), bitValues, false), { details: ' bit ', describe: describe(SQL.VARBINARY, 32767),
    texts: bitValues.map((b) => (b === null ? null : bits(b))) });
  const nums = [42n, -(2n ** 200n) + 17n, null, 0n];
  column('bignum', new A.LargeBinary(), bytesOf(new A.LargeBinary(), nums.map((v) => (v === null ? null : bignumBytes(v))), true),
    { details: 'BIGNUM', describe: describe(SQL.VARBINARY, 32767), texts: textsOf(nums) });
}
// Refused columns.
column('h', new A.Float16(), fixed(new A.Float16(), Uint16Array, [0, 0, null, 0]),
  { describe: { error: 'Unsupported Arrow type halffloat on column "h"' } });
column('d256', new A.Decimal(2, 40, 256), decimals(40, 2, [1n, 2n, null, 3n], 256),
  { describe: { error: 'Unsupported Arrow type decimal256(40, 2) on column "d256"' } });
column('d64', new A.DateMillisecond(), fixed(new A.DateMillisecond(), BigInt64Array, [0n, 0n, null, 0n], 0n),
  { describe: { error: 'Unsupported Arrow type date64[ms] on column "d64"' } });
column('fsb', new A.FixedSizeBinary(4), fixedBinary(4, [[1, 2, 3, 4], null, [0, 0, 0, 0], [9, 9, 9, 9]]),
  { describe: { error: 'Unsupported Arrow type fixed_size_binary[4] on column "fsb"' } });
column('wide_scale', new A.List(new A.Field('item', new A.Decimal(40, 10, 128), true)),
  lists(new A.List(new A.Field('item', new A.Decimal(40, 10, 128), true)), [0, 0, null, 0], decimals(10, 40, [])),
  { describe: { error: "Unsupported Arrow decimal128 scale 40 for column 'wide_scale': decimal scales are bounded to [-38, 38]." } });
column('bare', new A.Int32(), fixed(new A.Int32(), Int32Array, [1, 2, null, 3]), { metadata: new Map(),
  describe: { error: "Arrow result field 'bare' is missing the required OMBREL:type_details metadata key; refusing to describe a malformed result stream" } });
column('fake_uuid', new A.FixedSizeBinary(8), fixedBinary(8, [[1, 2, 3, 4, 5, 6, 7, 8], null, null, null]),
  { metadata: details('UUID', [['ARROW:extension:name', 'arrow.uuid']]),
    describe: { error: "Arrow field 'fake_uuid' claims the lossless extension uuid but is stored as fixed_size_binary[8]." } });

// ---- writing ----

const fields = columns.map((c) => new A.Field(c.name, c.type, c.nullable, c.metadata));
const schema = new A.Schema(fields);
const batch = new A.RecordBatch(schema, A.makeData({ type: new A.Struct(fields), length: ROWS, nullCount: 0,
  children: columns.map((c) => c.data) }));
const writer = new A.RecordBatchStreamWriter();
writer.reset(undefined, schema);
writer.write(batch);
writer.finish();
writeFileSync(join(outDir, 'cells.arrows'), writer.toUint8Array(true));

const utf16 = (s) => { const out = []; for (let i = 0; i < s.length; ++i) { const u = s.charCodeAt(i); out.push(u & 0xff, u >> 8); } return out; };
const utf32 = (s) => { const out = []; for (const ch of s) out.push(...le(BigInt(ch.codePointAt(0)), 4)); return out; };
let text = '';
columns.forEach((c, i) => {
  text += `column ${i} ${c.name}\n`;
  if (c.describe.error) text += `describe error ${c.describe.error}\n`;
  else if (c.metadata.has('ARROW:extension:name')) text += `describe lossless ${c.describe.sql}\n`;
  else text += `describe ok ${c.describe.sql} ${c.describe.size} ${c.describe.digits}\n`;
  c.cells.forEach((cell, row) => {
    if (cell === null) return;
    const precision = cell.precision ?? (cell.cType === C.NUMERIC ? 38 : 0);
    text += `cell ${row} ${cell.cType} ${precision} ${cell.scale ?? 0} ${cell.rc} ${cell.state} ${cell.indicator} ${cell.bytes === null ? '-' : 'x' + hex(cell.bytes)}\n`;
  });
  c.texts.forEach((t, row) => {
    if (t === undefined) return;
    text += t === null ? `text ${row} null\n` : `text ${row} x${hex(enc(t))} x${hex(utf16(t))} x${hex(utf32(t))}\n`;
  });
});
writeFileSync(join(outDir, 'cells.expected'), text);
console.log(`cells: ${columns.length} columns`);
