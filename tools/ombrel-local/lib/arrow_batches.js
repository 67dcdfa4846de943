'use strict';
// Arrow record batches of a result, built from the raw bytes of DuckDB's vectors: the nearest Arrow
// type of each DuckDB type, and columns filled slice by slice as the query's chunks arrive. Nothing
// here touches DuckDB itself, so that a worker thread can build batches from bytes it was sent.
const A = require('apache-arrow');

// Two's complement little-endian 128-bit words of a scaled decimal.
function putDecimal(words, i, value) {
  let v = BigInt.asUintN(128, value);
  for (let k = 0; k < 4; k++) {
    words[i * 4 + k] = Number(v & 0xffffffffn);
    v >>= 32n;
  }
}

const INTS = {
  TINYINT: [A.Int8, Int8Array], SMALLINT: [A.Int16, Int16Array], INTEGER: [A.Int32, Int32Array],
  UTINYINT: [A.Uint8, Uint8Array], USMALLINT: [A.Uint16, Uint16Array], UINTEGER: [A.Uint32, Uint32Array],
};

// The nearest Arrow type of a DuckDB type text, and how a column of values becomes its data.
function arrowColumn(duck) {
  const t = duck.toUpperCase();
  const dec = /^DECIMAL\((\d+),\s*(\d+)\)$/.exec(t);
  if (dec) {
    const type = new A.Decimal(Number(dec[2]), Number(dec[1]), 128);
    return { type, raw: Number(dec[1]) <= 18 ? 'decimal' : null, data: (values) => {
      const words = new Uint32Array(values.length * 4);
      const valid = values.map((v) => v !== null && v !== undefined);
      values.forEach((v, i) => { if (valid[i]) putDecimal(words, i, BigInt(v.value)); });
      return { values: words, valid };
    } };
  }
  if (INTS[t]) {
    const [Type, Arr] = INTS[t];
    return { type: new Type(), raw: 'items', Arr, data: (values) => fixed(values, Arr, Number) };
  }
  const items = (type, Arr, convert) => ({ type, raw: 'items', Arr, data: (values) => fixed(values, Arr, convert) });
  if (t === 'BIGINT') return items(new A.Int64(), BigInt64Array, BigInt);
  if (t === 'UBIGINT') return items(new A.Uint64(), BigUint64Array, BigInt);
  if (t === 'DOUBLE') return items(new A.Float64(), Float64Array, Number);
  if (t === 'FLOAT') return items(new A.Float32(), Float32Array, Number);
  if (t === 'DATE') return items(new A.DateDay(), Int32Array, (v) => v.days);
  if (t === 'TIMESTAMP') return items(new A.TimestampMicrosecond(), BigInt64Array, (v) => BigInt(v.micros));
  if (t === 'BOOLEAN') return { type: new A.Bool(), raw: 'bool', data: null };
  if (t === 'BLOB') return { type: new A.Binary(), raw: 'bytes', data: null, convert: (v) => Buffer.from(v.bytes) };
  if (t === 'VARCHAR') return { type: new A.Utf8(), raw: 'utf8', data: null };
  // Every type without a nearer Arrow type: DuckDB's own text of the value.
  return { type: new A.Utf8(), data: null, duckText: true };
}

function fixed(values, Arr, convert) {
  const out = new Arr(values.length);
  const valid = values.map((v) => v !== null && v !== undefined);
  values.forEach((v, i) => { if (valid[i]) out[i] = convert(v); });
  return { values: out, valid };
}

// Set bits of a byte.
const BITS = Uint8Array.from({ length: 256 }, (_, b) => b.toString(2).replace(/0/g, '').length);

// Copies `length` bits of `source` from bit `from` into `target` from bit `at` (the target's bits
// there are clear).
function copyBits(target, at, source, from, length) {
  if (at % 8 === 0 && from % 8 === 0) {
    const whole = length >> 3;
    target.set(source.subarray(from >> 3, (from >> 3) + whole), at >> 3);
    for (let i = whole * 8; i < length; i++) {
      if (source[(from + i) >> 3] & (1 << ((from + i) & 7))) target[(at + i) >> 3] |= 1 << ((at + i) & 7);
    }
    return;
  }
  for (let i = 0; i < length; i++) {
    if (source[(from + i) >> 3] & (1 << ((from + i) & 7))) target[(at + i) >> 3] |= 1 << ((at + i) & 7);
  }
}

// One column's pieces (Data of one type, from consecutive chunks) as a single Data of their rows.
function concatData(type, pieces) {
  if (pieces.length === 1) return pieces[0];
  const length = pieces.reduce((n, d) => n + d.length, 0);
  const nullCount = pieces.reduce((n, d) => n + d.nullCount, 0);
  let nullBitmap = null;
  if (nullCount > 0) {
    nullBitmap = new Uint8Array(Math.ceil(length / 8));
    let at = 0;
    for (const d of pieces) {
      if (d.nullCount > 0 && d.nullBitmap && d.nullBitmap.length > 0) {
        copyBits(nullBitmap, at, d.nullBitmap, d.offset, d.length);
      } else {
        for (let i = 0; i < d.length; i++) nullBitmap[(at + i) >> 3] |= 1 << ((at + i) & 7);
      }
      at += d.length;
    }
  }
  if (type.typeId === A.Type.Bool) {
    const values = new Uint8Array(Math.ceil(length / 8));
    let at = 0;
    for (const d of pieces) {
      copyBits(values, at, d.values, d.offset, d.length);
      at += d.length;
    }
    return A.makeData({ type, length, nullCount, nullBitmap, data: values });
  }
  if (pieces[0].valueOffsets) {
    // Variable-width values: the bytes joined, each piece's offsets moved by the bytes before it.
    const offsets = new Int32Array(length + 1);
    const parts = [];
    let at = 0;
    let base = 0;
    for (const d of pieces) {
      const own = d.valueOffsets.subarray(d.offset, d.offset + d.length + 1);
      const begin = own[0];
      for (let i = 1; i <= d.length; i++) offsets[at + i] = own[i] - begin + base;
      parts.push(d.values.subarray(begin, own[d.length]));
      base += own[d.length] - begin;
      at += d.length;
    }
    const data = new Uint8Array(base);
    let pos = 0;
    for (const part of parts) {
      data.set(part, pos);
      pos += part.length;
    }
    return A.makeData({ type, length, nullCount, nullBitmap, valueOffsets: offsets, data });
  }
  // Fixed-width values (a decimal is four 32-bit words a row).
  const stride = pieces[0].values.length / Math.max(1, pieces[0].length);
  const values = new pieces[0].values.constructor(length * stride);
  let at = 0;
  for (const d of pieces) {
    values.set(d.values.subarray(d.offset * stride, (d.offset + d.length) * stride), at * stride);
    at += d.length;
  }
  return A.makeData({ type, length, nullCount, nullBitmap, data: values });
}

// Where RawColumn's buffers come from: zeroed ArrayBuffers of the bytes asked for, fresh unless a
// worker gives back buffers its streams have sent (useBuffers).
let takeBuffer = (bytes) => new ArrayBuffer(bytes);
function useBuffers(take) { takeBuffer = take; }
const zeroed = (Arr, length) => new Arr(takeBuffer(length * Arr.BYTES_PER_ELEMENT), 0, length);

// One Arrow column built from the slices of DuckDB vectors as they arrive: each slice is copied into
// the column's buffers when its chunk comes, so that a batch's copying is spread over its chunks (a
// batch copied whole at its end would hold up whatever waits behind it). The buffers start at
// `capacity` rows (and `bytes` of variable-width values) and grow as needed; finish() gives the
// column's data.
//
// A slice is read from a VectorSource: `validity` (bit r of byte r / 8 set for a value, or null when
// every row holds one), `items` (a typed array of the values, for the 'items' kind), `bytes` and
// `width` (the values as DuckDB stores them, for booleans and decimals), `view` (the 16-byte string
// entries, for strings and blobs) and `long(r, length)` (the bytes of entry r when longer than 12).
const FIRST_ROWS = 8192;
class RawColumn {
  constructor(spec, capacity, bytes = 0) {
    this.spec = spec;
    this.n = 0;
    this.capacity = 0;
    this.total = 0; // bytes of variable-width values
    this.bitmap = new Uint8Array(0);
    this.values = null;
    this.offsets = null;
    this.data = null;
    this.variable = spec.raw === 'utf8' || spec.raw === 'bytes';
    if (this.variable) this.data = zeroed(Uint8Array, Math.max(bytes, 1024));
    this.reserve(Math.max(capacity, 1));
  }

  // Room for `rows` rows in every buffer; what the buffers hold is kept.
  reserve(rows) {
    if (rows <= this.capacity) return;
    const capacity = Math.max(rows, this.capacity * 2);
    const grown = (Arr, length, old) => {
      const next = zeroed(Arr, length);
      if (old !== null) next.set(old);
      return next;
    };
    this.bitmap = grown(Uint8Array, Math.ceil(capacity / 8), this.bitmap);
    switch (this.spec.raw) {
      case 'items': this.values = grown(this.spec.Arr, capacity, this.values); break;
      case 'bool': this.values = grown(Uint8Array, Math.ceil(capacity / 8), this.values); break;
      case 'decimal': this.values = grown(Int32Array, capacity * 4, this.values); break;
      default: this.offsets = grown(Int32Array, capacity + 1, this.offsets);
    }
    this.capacity = capacity;
  }

  // Rows start to end - 1 of a vector's raw bytes (a VectorSource).
  add(source, start, end) {
    const count = end - start;
    this.reserve(this.n + count);
    const from = this.n;
    const { bitmap } = this;
    const words = source.validity;
    if (words) {
      copyBits(bitmap, from, words, start, count);
    } else {
      setBits(bitmap, from, count);
    }
    // Only a slice with a validity mask can hold NULLs.
    const isNull = words ? (i) => (bitmap[i >> 3] & (1 << (i & 7))) === 0 : () => false;
    this.n += count;
    if (this.variable) {
      this.addBytes(source, start, end, from, isNull);
      return;
    }
    let at = from;
    if (this.spec.raw === 'items') {
      const { values } = this;
      values.set(source.items.subarray(start, end), from);
      // What lies under a NULL is whatever the query left there, which a stream must not carry.
      if (words) {
        const zero = typeof values[0] === 'bigint' ? 0n : 0;
        for (; at < this.n; at++) if (isNull(at)) values[at] = zero;
      }
    } else if (this.spec.raw === 'bool') {
      const { values } = this;
      const { bytes } = source;
      for (let r = start; r < end; r++, at++) if (bytes[r] && !isNull(at)) values[at >> 3] |= 1 << (at & 7);
    } else {
      // 16-, 32- and 64-bit scaled values widened to the 128-bit words of an Arrow decimal.
      const words4 = this.values;
      const { width, bytes } = source;
      const Arr = width === 2 ? Int16Array : Int32Array;
      const scaled = new Arr(bytes.buffer, bytes.byteOffset, bytes.byteLength / Arr.BYTES_PER_ELEMENT);
      for (let r = start; r < end; r++, at++) {
        if (isNull(at)) continue;
        const low = width === 8 ? scaled[r * 2] : scaled[r];
        const high = width === 8 ? scaled[r * 2 + 1] : low >> 31;
        const sign = high >> 31;
        words4[at * 4] = low;
        words4[at * 4 + 1] = high;
        words4[at * 4 + 2] = sign;
        words4[at * 4 + 3] = sign;
      }
    }
  }

  // Strings and blobs: the offsets from the entries' lengths, then the bytes (inline or behind their
  // pointer) copied without decoding them.
  addBytes(source, start, end, from, isNull) {
    const { view } = source;
    const { offsets } = this;
    let total = this.total;
    let at = from;
    for (let r = start; r < end; r++, at++) {
      if (!isNull(at)) total += view.getUint32(r * 16, true);
      offsets[at + 1] = total;
    }
    if (total > this.data.length) {
      const data = zeroed(Uint8Array, Math.max(total, this.data.length * 2));
      data.set(this.data.subarray(0, this.total));
      this.data = data;
    }
    this.total = total;
    const { data } = this;
    const entries = new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
    at = from;
    for (let r = start; r < end; r++, at++) {
      const to = offsets[at];
      const length = offsets[at + 1] - to;
      if (length === 0) continue;
      const e = r * 16;
      if (length <= 12) {
        for (let b = 0; b < length; b++) data[to + b] = entries[e + 4 + b];
      } else {
        data.set(source.long(r, length), to);
      }
    }
  }

  // The column's data: views of exactly its rows, as the writer sends whole buffers of some kinds.
  finish() {
    const { n, spec: { type } } = this;
    const bytes = Math.ceil(n / 8);
    let valid = 0;
    for (let i = 0; i < bytes; i++) valid += BITS[this.bitmap[i]];
    const nullCount = n - valid;
    const nullBitmap = nullCount === 0 ? null : this.bitmap.subarray(0, bytes);
    if (this.variable) {
      return A.makeData({ type, length: n, nullCount, nullBitmap, valueOffsets: this.offsets.subarray(0, n + 1),
        data: this.data.subarray(0, this.total) });
    }
    let values;
    switch (this.spec.raw) {
      case 'items': values = this.values.subarray(0, n); break;
      case 'bool': values = this.values.subarray(0, bytes); break;
      default: values = new Uint32Array(this.values.buffer, 0, n * 4);
    }
    return A.makeData({ type, length: n, nullCount, nullBitmap, data: values });
  }
}

// Sets `length` bits of `target` from bit `at`.
function setBits(target, at, length) {
  let i = 0;
  for (; i < length && (at + i) % 8 !== 0; i++) target[(at + i) >> 3] |= 1 << ((at + i) & 7);
  const whole = (length - i) >> 3;
  target.fill(0xff, (at + i) >> 3, ((at + i) >> 3) + whole);
  for (i += whole * 8; i < length; i++) target[(at + i) >> 3] |= 1 << ((at + i) & 7);
}


// The Arrow schema of a result's columns ({ name, duck, type, precision, scale }), and for each column
// how its values become Arrow data (arrowColumn's spec, with the column).
function arrowSchema(columns) {
  const specs = columns.map((c) => ({ ...arrowColumn(c.duck || c.type), column: c }));
  const fields = specs.map((s) => new A.Field(s.column.name, s.type, true, new Map([
    ['OMBREL:type_details', s.column.duck || s.column.type],
    ['OMBREL:type_precision', String(s.column.precision)],
    ['OMBREL:type_scale', String(s.column.scale)],
  ])));
  return { schema: new A.Schema(fields), specs };
}

// The bytes per row of a raw column's values as DuckDB stores them (a string or blob is a 16-byte
// entry: its length, then its bytes inline up to 12 or a prefix and a pointer); 0 for a column that
// is not copied raw.
function rawItemBytes(spec) {
  switch (spec.raw) {
    case 'items': return spec.Arr.BYTES_PER_ELEMENT;
    case 'bool': return 1;
    case 'decimal': {
      const digits = spec.type.precision;
      return digits <= 4 ? 2 : digits <= 9 ? 4 : 8;
    }
    case 'utf8': case 'bytes': return 16;
    default: return 0;
  }
}

// A vector's raw bytes as RawColumn.add reads them (a VectorSource), from a column sent as plain
// bytes ({ data, validity, longBytes, longAt }, see the worker): values, a validity bitmap (bit r of
// byte r / 8) or null when every row is valid, and the bytes of strings longer than 12, which lie
// behind pointers in DuckDB's memory and so are sent beside the entries, each at its longAt.
function sourceOfBytes(spec, column) {
  const { data, validity, longBytes, longAt } = column;
  const source = { validity: validity || null, bytes: data, width: rawItemBytes(spec), items: null, view: null, long: null };
  if (spec.raw === 'items') source.items = new spec.Arr(data.buffer, data.byteOffset, data.byteLength / spec.Arr.BYTES_PER_ELEMENT);
  if (spec.raw === 'utf8' || spec.raw === 'bytes') {
    source.view = new DataView(data.buffer, data.byteOffset, data.byteLength);
    source.long = (r, length) => longBytes.subarray(longAt[r], longAt[r] + length);
  }
  return source;
}

// A result's record batches, filled column by column from consecutive slices of its chunks: a batch
// holds the rows of as many chunks as fit in `batchRows`, so that a batch's fixed cost (its message,
// the client's per-batch work) is paid once per batch and not once per 2048-row chunk. A column's
// pieces are Data, or RawColumns that take the slices of DuckDB vectors as they come; once a batch
// has been filled, the next ones start at a whole batch's size (and the bytes of the last batch's
// variable-width values), so that their buffers seldom grow.
class BatchAssembler {
  constructor(schema, specs, batchRows) {
    this.schema = schema;
    this.specs = specs;
    this.batchRows = batchRows;
    this.pieces = specs.map(() => []);
    this.rows = 0;
    this.full = false;
    this.bytesOf = specs.map(() => 0);
  }

  // Rows a slice may add to the batch being filled.
  room() { return this.batchRows - this.rows; }

  // Rows start to end - 1 of column k's vector (a VectorSource).
  addRaw(k, source, start, end) {
    const own = this.pieces[k];
    let column = own[own.length - 1];
    if (!(column instanceof RawColumn)) {
      column = new RawColumn(this.specs[k], this.full ? this.batchRows : Math.min(this.batchRows, FIRST_ROWS),
        this.bytesOf[k]);
      own.push(column);
    }
    column.add(source, start, end);
  }

  // Column k's data for the slice, made elsewhere.
  addData(k, data) { this.pieces[k].push(data); }

  // Counts the rows of a slice added to every column; true when the batch is full.
  advance(count) {
    this.rows += count;
    return this.rows === this.batchRows;
  }

  // The batch of the rows added so far (at least one), and a new one begun.
  batch() {
    const children = this.pieces.map((own, k) => {
      const data = own.map((p) => (p instanceof RawColumn ? p.finish() : p));
      if (own.length === 1 && own[0] instanceof RawColumn) this.bytesOf[k] = own[0].total;
      return data.length === 1 ? data[0] : concatData(this.specs[k].type, data);
    });
    this.pieces = this.specs.map(() => []);
    const length = this.rows;
    if (length === this.batchRows) this.full = true;
    this.rows = 0;
    return new A.RecordBatch(this.schema, A.makeData({ type: new A.Struct(this.schema.fields), length, nullCount: 0,
      children }));
  }
}

// Buffers of at least this size that a worker writes are a batch's column buffers, handed over whole.
const HANDED_OVER = 64 * 1024;

module.exports = { HANDED_OVER, useBuffers, arrowColumn, arrowSchema, rawItemBytes, sourceOfBytes, BatchAssembler, RawColumn, BITS, concatData };
