'use strict';
// The Arrow IPC result stream: GET /query-executions/<id>/result-stream. An execution's rows are
// written as record batches (at most `batchRows` rows each) while the answer goes out, from its first
// chunk on while the query still runs, and spooled under the state directory; once spooled,
// "range: bytes=N-" answers the rest from byte N. A query that fails part-way cuts the answer.
const fs = require('fs');
const path = require('path');
const A = require('apache-arrow');
// A DuckDB string entry's bytes (inline or behind its pointer), without decoding them.
const { getStringBytes } = require('@duckdb/node-api/lib/vectors/dataAccessors.js');

const PATH_RE = /^\/query-executions\/([^/?]+)\/result-stream(\?.*)?$/;
const MEDIA_TYPE = 'application/vnd.apache.arrow.stream';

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

// Set bits of a byte.
const BITS = Uint8Array.from({ length: 256 }, (_, b) => b.toString(2).replace(/0/g, '').length);

// Rows start to end - 1 of a DuckDB vector's validity as an Arrow validity bitmap (both keep row i in
// bit i % 8 of byte i / 8), with its count of nulls; no bitmap when every row is valid.
function validityOf(vector, start, end) {
  const n = end - start;
  const words = vector.validity && vector.validity.data;
  if (!words) return { bitmap: null, nullCount: 0 };
  const source = new Uint8Array(words.buffer, words.byteOffset, words.byteLength);
  const bitmap = new Uint8Array(Math.ceil(n / 8));
  if (start % 8 === 0) {
    bitmap.set(source.subarray(start / 8, start / 8 + bitmap.length));
    if (n % 8) bitmap[bitmap.length - 1] &= (1 << (n % 8)) - 1;
  } else {
    for (let i = 0; i < n; i++) {
      const r = start + i;
      if (source[r >> 3] & (1 << (r & 7))) bitmap[i >> 3] |= 1 << (i & 7);
    }
  }
  let valid = 0;
  for (let i = 0; i < bitmap.length; i++) valid += BITS[bitmap[i]];
  return valid === n ? { bitmap: null, nullCount: 0 } : { bitmap, nullCount: n - valid };
}

// The Arrow data of rows start to end - 1 of a DuckDB vector whose values are stored as Arrow stores
// them, copied from DuckDB's own memory without a JavaScript value per cell; null where the column
// takes the general path.
function rawData(spec, vector, start, end) {
  const n = end - start;
  let values = null;
  if (spec.raw === 'items' && vector.items instanceof spec.Arr) {
    // A view of DuckDB's own memory, which the execution's chunks keep: a batch of several chunks
    // copies it once when it joins them, and the writer copies a batch of one as it sends it.
    values = vector.items.subarray(start, end);
  } else if (rawCapable(spec, vector)) {
    return joinRaw(spec, [{ vector, start, end }], n);
  } else if (spec.raw === 'utf8' && typeof vector.getItem === 'function') {
    // The texts joined and encoded once; offsets from their lengths, in bytes where any is not ASCII.
    const texts = new Array(n);
    for (let i = 0; i < n; i++) texts[i] = vector.getItem(start + i) ?? '';
    const joined = texts.join('');
    const bytes = Buffer.from(joined, 'utf8');
    const offsets = new Int32Array(n + 1);
    const ascii = bytes.length === joined.length;
    for (let i = 0; i < n; i++) offsets[i + 1] = offsets[i] + (ascii ? texts[i].length : Buffer.byteLength(texts[i]));
    const { bitmap, nullCount } = validityOf(vector, start, end);
    return A.makeData({ type: spec.type, length: n, nullCount, nullBitmap: bitmap, valueOffsets: offsets,
      data: new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.length) });
  }
  if (values === null) return null;
  const { bitmap, nullCount } = validityOf(vector, start, end);
  if (bitmap !== null) values = clearNulls(values, bitmap, n);
  return A.makeData({ type: spec.type, length: n, nullCount, nullBitmap: bitmap, data: values });
}

// A copy of `values` (a view of DuckDB's memory) with the slots of NULL rows zeroed: what lies under
// a NULL in DuckDB's vectors is whatever the query left there, which a stream must not carry, and a
// stream's bytes stay the same however its query's chunks were made (joinRaw zeroes them too).
function clearNulls(values, bitmap, n) {
  const out = values.slice();
  const zero = typeof out[0] === 'bigint' ? 0n : 0;
  for (let i = 0; i < n; i++) if ((bitmap[i >> 3] & (1 << (i & 7))) === 0) out[i] = zero;
  return out;
}

function fixed(values, Arr, convert) {
  const out = new Arr(values.length);
  const valid = values.map((v) => v !== null && v !== undefined);
  values.forEach((v, i) => { if (valid[i]) out[i] = convert(v); });
  return { values: out, valid };
}

function vectorOf(spec, values) {
  if (spec.data) {
    const { values: data, valid } = spec.data(values);
    const nullCount = valid.filter((v) => !v).length;
    const bitmap = new Uint8Array(Math.ceil(values.length / 8));
    valid.forEach((v, i) => { if (v) bitmap[i >> 3] |= 1 << (i & 7); });
    return A.makeVector(A.makeData({ type: spec.type, length: values.length, nullCount,
      nullBitmap: nullCount ? bitmap : null, data }));
  }
  const convert = spec.convert || ((v) => v);
  return A.vectorFromArray(values.map((v) => (v === null || v === undefined ? null : convert(v))), spec.type);
}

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

// Whether rawData copies a vector's values for `spec` as they are, in a way joinRaw also reads.
function rawCapable(spec, vector) {
  switch (spec.raw) {
    case 'items': return vector.items instanceof spec.Arr;
    case 'bool': return Boolean(vector.dataView);
    case 'decimal': {
      if (!vector.dataView) return false;
      const width = vector.dataView.byteLength / vector.itemCount;
      const Arr = { 2: Int16Array, 4: Int32Array, 8: Int32Array }[width];
      return Boolean(Arr) && vector.dataView.byteOffset % Arr.BYTES_PER_ELEMENT === 0;
    }
    case 'utf8': case 'bytes': return vector.dataView instanceof DataView && vector.itemOffset === 0;
    default: return false;
  }
}

// The Arrow data of several vector slices ({ vector, start, end }, each rawCapable) as one column of
// `n` rows, written straight into the batch's own buffers: the same data as rawData of each slice
// joined by concatData, with one copy of the values instead of two.
function joinRaw(spec, slices, n) {
  const column = new RawColumn(spec, n);
  for (const { vector, start, end } of slices) column.add(vector, start, end);
  return column.finish();
}

// One Arrow column built from DuckDB vector slices (each rawCapable for its spec) as they arrive: each
// slice is copied into the column's buffers when its chunk comes, so that a batch's copying is spread
// over its chunks. DuckDB makes the next chunk only while one is asked for, and a batch copied whole
// at its end would keep the main thread from asking for that long. The buffers start at `capacity`
// rows (and `bytes` of variable-width values) and grow as needed; finish() gives the column's data.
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
    if (this.variable) this.data = new Uint8Array(Math.max(bytes, 1024));
    this.reserve(Math.max(capacity, 1));
  }

  // Room for `rows` rows in every buffer; what the buffers hold is kept.
  reserve(rows) {
    if (rows <= this.capacity) return;
    const capacity = Math.max(rows, this.capacity * 2);
    const grown = (Arr, length, old) => {
      const next = new Arr(length);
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

  add(vector, start, end) {
    const count = end - start;
    this.reserve(this.n + count);
    const from = this.n;
    const { bitmap } = this;
    const words = vector.validity && vector.validity.data;
    if (words) {
      copyBits(bitmap, from, new Uint8Array(words.buffer, words.byteOffset, words.byteLength), start, count);
    } else {
      setBits(bitmap, from, count);
    }
    // Only a slice with a validity mask can hold NULLs.
    const isNull = words ? (i) => (bitmap[i >> 3] & (1 << (i & 7))) === 0 : () => false;
    this.n += count;
    if (this.variable) {
      this.addBytes(vector, start, end, from, isNull);
      return;
    }
    let at = from;
    if (this.spec.raw === 'items') {
      const { values } = this;
      values.set(vector.items.subarray(start, end), from);
      // What lies under a NULL is whatever the query left there, which a stream must not carry.
      if (words) {
        const zero = typeof values[0] === 'bigint' ? 0n : 0;
        for (; at < this.n; at++) if (isNull(at)) values[at] = zero;
      }
    } else if (this.spec.raw === 'bool') {
      const { values } = this;
      const bytes = new Uint8Array(vector.dataView.buffer, vector.dataView.byteOffset, vector.dataView.byteLength);
      for (let r = start; r < end; r++, at++) if (bytes[r] && !isNull(at)) values[at >> 3] |= 1 << (at & 7);
    } else {
      // 16-, 32- and 64-bit scaled values widened to the 128-bit words of an Arrow decimal.
      const words4 = this.values;
      const width = vector.dataView.byteLength / vector.itemCount;
      const Arr = width === 2 ? Int16Array : Int32Array;
      const source = new Arr(vector.dataView.buffer, vector.dataView.byteOffset,
        vector.dataView.byteLength / Arr.BYTES_PER_ELEMENT);
      for (let r = start; r < end; r++, at++) {
        if (isNull(at)) continue;
        const low = width === 8 ? source[r * 2] : source[r];
        const high = width === 8 ? source[r * 2 + 1] : low >> 31;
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
  addBytes(vector, start, end, from, isNull) {
    const view = vector.dataView;
    const { offsets } = this;
    let total = this.total;
    let at = from;
    for (let r = start; r < end; r++, at++) {
      if (!isNull(at)) total += view.getUint32(r * 16, true);
      offsets[at + 1] = total;
    }
    if (total > this.data.length) {
      const data = new Uint8Array(Math.max(total, this.data.length * 2));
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
        data.set(getStringBytes(view, e), to);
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

class ResultStream {
  constructor(service, { stateDir, batchRows, invalidRequest, perValue }) {
    this.service = service;
    // Tests only: every column through the per-value builders, as the reference for the columns
    // copied from DuckDB's memory.
    this.perValue = Boolean(perValue);
    this.invalidRequest = invalidRequest;
    this.dir = path.join(stateDir, 'result-streams');
    fs.mkdirSync(this.dir, { recursive: true });
    this.batchRows = batchRows;
    this.spools = new Map(); // execution id -> { file, size } once complete
    this.writing = new Map(); // execution id -> a promise of the spool being written, settled when it ends
    this.written = 0; // spool files begun, for their private names while they are written
  }

  static claims(method, target) {
    return method === 'GET' && PATH_RE.test(target);
  }

  schemaOf(e) {
    if (e.countOnly) {
      return { schema: new A.Schema([new A.Field('Count', new A.Int64(), true)]), specs: null };
    }
    const specs = e.columns.map((c) => ({ ...arrowColumn(c.duck || c.type), column: c }));
    if (this.perValue) for (const spec of specs) spec.raw = null;
    const fields = specs.map((s) => new A.Field(s.column.name, s.type, true, new Map([
      ['OMBREL:type_details', s.column.duck || s.column.type],
      ['OMBREL:type_precision', String(s.column.precision)],
      ['OMBREL:type_scale', String(s.column.scale)],
    ])));
    return { schema: new A.Schema(fields), specs };
  }

  // The batches of an execution, made as they are written: the rows of as many DuckDB chunks as fit
  // in `batchRows`, so that a batch's fixed cost (its message, the client's per-batch work) is paid
  // once per batch and not once per 2048-row chunk.
  async* batches(e, schema, specs) {
    if (specs === null) {
      const count = A.makeVector(BigInt64Array.from([BigInt(e.updateCount)]));
      yield new A.RecordBatch(schema, A.makeData({ type: new A.Struct(schema.fields), length: 1,
        nullCount: 0, children: [count.data[0]] }));
      return;
    }
    if (specs.length === 0) return;
    const texts = specs.some((s) => s.duckText);
    let pieces = specs.map(() => []);
    let rows = 0;
    // A column's pieces are Data, or RawColumns that take the slices of DuckDB vectors as they come.
    // Once a batch has been filled, the next ones start at a whole batch's size (and the bytes of the
    // last batch's variable-width values), so that their buffers seldom grow.
    let full = false;
    const bytesOf = specs.map(() => 0);
    const rawColumn = (k) => {
      const own = pieces[k];
      const last = own[own.length - 1];
      if (last instanceof RawColumn) return last;
      const column = new RawColumn(specs[k], full ? this.batchRows : Math.min(this.batchRows, FIRST_ROWS), bytesOf[k]);
      own.push(column);
      return column;
    };
    const columnOf = (k, own) => {
      const data = own.map((p) => (p instanceof RawColumn ? p.finish() : p));
      if (own.length === 1 && own[0] instanceof RawColumn) bytesOf[k] = own[0].total;
      return data.length === 1 ? data[0] : concatData(specs[k].type, data);
    };
    const batch = () => {
      const children = pieces.map((own, k) => columnOf(k, own));
      pieces = specs.map(() => []);
      const length = rows;
      if (length === this.batchRows) full = true;
      rows = 0;
      return new A.RecordBatch(schema, A.makeData({ type: new A.Struct(schema.fields), length, nullCount: 0,
        children }));
    };
    let first = 0;  // the result row of the chunk's first row
    // The chunks as the query yields them: a batch waits for the chunks it needs, and the stream ends
    // when the query has succeeded; a query failing part-way throws here, before an end is written.
    for (let c = 0; ; c++) {
      if (c >= e.chunks.length) await e.whenMore(c);
      if (c >= e.chunks.length) {
        if (!e.ended()) continue;
        // The end is written only for a query that has succeeded.
        await e.whenFinished();
        e.checkSucceeded();
        break;
      }
      const chunk = e.chunks[c];
      // JavaScript values of a column are made only for the columns that need them, and a column's
      // vector once for the chunk.
      const values = new Map();
      const vectors = new Map();
      const vectorOfChunk = (k) => {
        if (!vectors.has(k)) vectors.set(k, chunk.getColumnVector(k));
        return vectors.get(k);
      };
      const valuesOf = (k) => {
        if (!values.has(k)) values.set(k, chunk.getColumnValues(k));
        return values.get(k);
      };
      for (let start = 0; start < chunk.rowCount;) {
        const end = Math.min(chunk.rowCount, start + this.batchRows - rows);
        const rowTexts = texts ? [] : null;
        if (rowTexts) {
          // Only the texts of this batch's rows are waited for, not those of the whole result.
          await e.texts.ensure(first + start, first + end);
          for (let r = start; r < end; r++) rowTexts.push(e.texts.row(first + r));
        }
        specs.forEach((s, k) => {
          const vector = s.raw ? vectorOfChunk(k) : null;
          if (vector !== null && rawCapable(s, vector)) {
            rawColumn(k).add(vector, start, end);
            return;
          }
          const raw = vector !== null ? rawData(s, vector, start, end) : null;
          pieces[k].push(raw || vectorOf(s, s.duckText ? rowTexts.map((row) => row[k])
            : valuesOf(k).slice(start, end)).data[0]);
        });
        rows += end - start;
        start = end;
        if (rows === this.batchRows) yield batch();
      }
      first += chunk.rowCount;
    }
    if (rows > 0) yield batch();
  }

  async handle(req, res, target) {
    const id = decodeURIComponent(PATH_RE.exec(target)[1]);
    const range = req.headers.range;
    if (range !== undefined) {
      const m = /^bytes=(\d+)-$/.exec(String(range).trim());
      // A stream still being written is answered once it is spooled.
      if (this.writing.has(id)) await this.writing.get(id);
      const spool = this.spools.get(id);
      if (!m || !spool) {
        throw this.invalidRequest(spool ? 'The range is not valid.'
          : `The result stream of QueryExecution ${id} is not available.`);
      }
      const start = Number(m[1]);
      if (start >= spool.size) {
        res.writeHead(416, { 'content-range': `bytes */${spool.size}`, 'content-length': '0' });
        res.end();
        return;
      }
      res.writeHead(206, { 'content-type': MEDIA_TYPE, 'accept-ranges': 'bytes',
        'content-range': `bytes ${start}-${spool.size - 1}/${spool.size}` });
      fs.createReadStream(spool.file, { start }).pipe(res);
      return;
    }
    const e = await this.service.servableExecution(id);
    await this.writeWhole(e, res);
  }

  async writeWhole(e, res) {
    const { schema, specs } = this.schemaOf(e);
    // Texts are made only for the columns that carry DuckDB's text of their values, from the whole
    // result: such a stream starts when the query has ended.
    if (specs && specs.some((s) => s.duckText)) {
      await e.whenFinished();
      e.checkSucceeded();
      await e.makeTexts(this.service.instance);
    }
    // Written under a name of its own and renamed when whole, so that a spool is only ever complete.
    const file = path.join(this.dir, `${e.id}.arrows`);
    const part = `${file}.${++this.written}.part`;
    let done;
    const writing = new Promise((resolve) => { done = resolve; });
    this.writing.set(e.id, writing);
    const fd = fs.openSync(part, 'w');
    let written = null;
    try {
      written = await this.writeBatches(e, res, schema, specs, fd);
    } finally {
      fs.closeSync(fd);
      if (written === null) {
        fs.rmSync(part, { force: true });
      } else {
        fs.renameSync(part, file);
        // Spooled whole even when the client went away, so that it can resume.
        this.spools.set(e.id, { file, size: written.size });
      }
      if (this.writing.get(e.id) === writing) this.writing.delete(e.id);
      done();
    }
    if (!written.gone) res.end();
  }

  async writeBatches(e, res, schema, specs, fd) {
    res.writeHead(200, { 'content-type': MEDIA_TYPE, 'accept-ranges': 'bytes' });
    const writer = new A.RecordBatchStreamWriter();
    const out = writer.toNodeStream();
    const spool = new SpoolWriter(fd);
    let pending = [];
    let pendingBytes = 0;
    let gone = false;
    res.on('close', () => { gone = true; out.resume(); });
    const flush = () => {
      if (pendingBytes === 0) return;
      const pieces = coalesce(pending);
      pending = [];
      pendingBytes = 0;
      spool.write(pieces);
      if (gone) return;
      // The pieces go out as they are, without joining them into one block.
      if (!writePieces(res, pieces) && !gone) {
        out.pause();
        res.once('drain', () => out.resume());
      }
    };
    out.on('data', (c) => {
      // A view, not a copy: the writer hands out buffers that nothing changes afterwards, and they are
      // sent and spooled as they are.
      pending.push(Buffer.from(c.buffer, c.byteOffset, c.byteLength));
      pendingBytes += c.byteLength;
      if (pendingBytes >= 64 * 1024) flush();
    });
    const ended = new Promise((resolve) => out.on('end', resolve));
    writer.reset(undefined, schema);
    try {
      for await (const batch of this.batches(e, schema, specs)) {
        writer.write(batch);
        // Let the bytes flow, and wait while the client or the spool is behind.
        await new Promise((r) => setImmediate(r));
        while (out.isPaused() && !gone) await new Promise((r) => setTimeout(r, 2));
        await spool.caughtUp();
      }
      writer.finish();
      writer.close();
      await ended;
      flush();
    } finally {
      // Every write begun ends before the file is closed, also when the stream failed.
      await spool.settled();
    }
    spool.check();
    return { size: spool.size, gone };
  }
}

// Writes pieces of an answer's body; corked where the answer allows it, so that the socket takes them in one
// write. True when the answer takes more at once.
function writePieces(res, pieces) {
  const cork = pieces.length > 1 && typeof res.cork === 'function';
  if (cork) res.cork();
  let ready = true;
  for (const piece of pieces) ready = res.write(piece);
  if (cork) res.uncork();
  return ready;
}

// Byte buffers as the pieces to send: small neighbours (message headers, padding) joined into one,
// large ones (a column's values) left as they are.
const SMALL_PIECE = 16 * 1024;
function coalesce(buffers) {
  const pieces = [];
  let run = [];
  let runBytes = 0;
  const close = () => {
    if (run.length === 0) return;
    pieces.push(run.length === 1 ? run[0] : Buffer.concat(run, runBytes));
    run = [];
    runBytes = 0;
  };
  for (const b of buffers) {
    if (b.length >= SMALL_PIECE) {
      close();
      pieces.push(b);
    } else {
      run.push(b);
      runBytes += b.length;
      if (runBytes >= SMALL_PIECE) close();
    }
  }
  close();
  return pieces;
}

// The spool file written in order by the thread pool, off the thread that builds and sends the
// batches. At most SPOOL_BEHIND bytes wait for it before the writer is held back (caughtUp); the
// first failure is thrown by check().
const SPOOL_BEHIND = 8 * 1024 * 1024;
class SpoolWriter {
  constructor(fd) {
    this.fd = fd;
    this.size = 0;     // bytes handed to the spool
    this.behind = 0;   // of them, bytes not yet written
    this.failure = null;
    this.last = Promise.resolve();
  }

  write(pieces) {
    const at = this.size;
    const bytes = pieces.reduce((n, p) => n + p.length, 0);
    this.size += bytes;
    this.behind += bytes;
    this.last = this.last.then(() => this.failure === null && writeAll(this.fd, pieces, at)).catch((err) => {
      if (this.failure === null) this.failure = err;
    }).finally(() => { this.behind -= bytes; });
  }

  async caughtUp() {
    while (this.behind > SPOOL_BEHIND && this.failure === null) await this.last;
  }

  settled() { return this.last; }

  check() {
    if (this.failure !== null) throw this.failure;
  }
}

// Writes every byte of `pieces` at `position` of the file, short writes continued.
async function writeAll(fd, pieces, position) {
  let left = pieces;
  let at = position;
  while (left.length > 0) {
    const written = await new Promise((resolve, reject) => {
      fs.writev(fd, left, at, (err, n) => (err ? reject(err) : resolve(n)));
    });
    if (written <= 0) throw new Error('the result stream spool took no bytes');
    at += written;
    let skip = written;
    while (left.length > 0 && skip >= left[0].length) {
      skip -= left[0].length;
      left = left.slice(1);
    }
    if (skip > 0) left = [left[0].subarray(skip), ...left.slice(1)];
  }
}

module.exports = { ResultStream, writePieces };
