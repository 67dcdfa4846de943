'use strict';
// The memory a DuckDB data chunk holds, as the service weighs results it keeps: for every column its
// values as DuckDB lays them out (a fixed width per row; 16 bytes per text or blob entry, plus the
// bytes of each value longer than 12, which DuckDB keeps in the vector's heap behind a pointer;
// nested values through their child vectors), at least a page per vector, and a little for the
// chunk's own objects. Fixed-width columns cost no reads at all; a text column costs one read of each
// entry's length from DuckDB's memory, never a JavaScript string.
//
// Texts made by an expression in the query (repeat, ||) can hold up to two or three times their
// length in DuckDB's heap while the chunk lives; the same texts read back from a table hold their
// length. The measure is the values' bytes, which is what a chunk read back holds.
const nb = require('@duckdb/node-bindings');
const { DuckDBDataChunk, blobValue } = require('@duckdb/node-api');

const T = nb.Type;
// A vector's buffer takes at least a page once written.
const PAGE = 4096;
// The chunk's JavaScript objects and DuckDB's own bookkeeping.
const CHUNK_OVERHEAD = 512;
// A text or blob entry: its length and either its bytes (up to 12) or a prefix and a pointer.
const ENTRY = 16;
const INLINE = 12;

// Bytes per row of the fixed-width types, by name as a result's column types are written.
const FIXED = new Map(Object.entries({
  BOOLEAN: 1, TINYINT: 1, UTINYINT: 1, SMALLINT: 2, USMALLINT: 2, INTEGER: 4, UINTEGER: 4, DATE: 4, FLOAT: 4,
  BIGINT: 8, UBIGINT: 8, DOUBLE: 8, TIME: 8, TIME_NS: 8, 'TIME WITH TIME ZONE': 8, TIMESTAMP: 8,
  TIMESTAMP_S: 8, TIMESTAMP_MS: 8, TIMESTAMP_NS: 8, 'TIMESTAMP WITH TIME ZONE': 8, HUGEINT: 16, UHUGEINT: 16,
  INTERVAL: 16, UUID: 16, '"NULL"': 1, NULL: 1,
}));
const TEXTS = new Set(['VARCHAR', 'JSON', 'BLOB', 'BIT', 'BIGNUM', 'VARINT', 'GEOMETRY']);

// By type id, for the vectors whose layout is read from DuckDB (nested values).
const FIXED_IDS = new Map([
  [T.BOOLEAN, 1], [T.TINYINT, 1], [T.UTINYINT, 1], [T.SMALLINT, 2], [T.USMALLINT, 2], [T.INTEGER, 4],
  [T.UINTEGER, 4], [T.DATE, 4], [T.FLOAT, 4], [T.BIGINT, 8], [T.UBIGINT, 8], [T.DOUBLE, 8], [T.TIME, 8],
  [T.TIME_NS, 8], [T.TIME_TZ, 8], [T.TIMESTAMP, 8], [T.TIMESTAMP_S, 8], [T.TIMESTAMP_MS, 8], [T.TIMESTAMP_NS, 8],
  [T.TIMESTAMP_TZ, 8], [T.HUGEINT, 16], [T.UHUGEINT, 16], [T.INTERVAL, 16], [T.UUID, 16], [T.SQLNULL, 1],
]);
const TEXT_IDS = new Set([T.VARCHAR, T.BLOB, T.BIT, T.BIGNUM, T.GEOMETRY]);

const decimalWidth = (precision) => (precision <= 4 ? 2 : precision <= 9 ? 4 : precision <= 18 ? 8 : 16);

// How each column is weighed: a width, 'text', or null (read from the vector's own type).
function planOf(duckTypes) {
  return duckTypes.map((type) => {
    const t = String(type).trim().toUpperCase();
    if (FIXED.has(t)) return FIXED.get(t);
    if (TEXTS.has(t)) return 'text';
    const decimal = /^(?:DECIMAL|NUMERIC)\s*\(\s*(\d+)\s*(?:,\s*\d+\s*)?\)$/.exec(t);
    if (decimal !== null) return decimalWidth(Number(decimal[1]));
    return null;
  });
}

// Plans are kept per array of types (a result weighs every chunk with the same array) and per text.
const plansByArray = new WeakMap();
const plansByText = new Map();
const PLANS_KEPT = 256;

function planFor(duckTypes) {
  let plan = plansByArray.get(duckTypes);
  if (plan !== undefined) return plan;
  const key = duckTypes.join('\u0000');
  plan = plansByText.get(key);
  if (plan === undefined) {
    plan = planOf(duckTypes);
    if (plansByText.size >= PLANS_KEPT) plansByText.clear();
    plansByText.set(key, plan);
  }
  plansByArray.set(duckTypes, plan);
  return plan;
}

// The bytes in a text vector's heap: the lengths of its valid entries longer than 12.
function heapBytes(vector, rows) {
  if (rows === 0) return 0;
  const data = nb.vector_get_data(vector, rows * ENTRY);
  const validity = nb.vector_get_validity(vector, Math.ceil(rows / 64) * 8);
  let n = 0;
  if (data.byteOffset % 4 === 0) {
    const words = new Uint32Array(data.buffer, data.byteOffset, rows * 4);
    if (validity === null) {
      for (let r = 0, at = 0; r < rows; r++, at += 4) {
        const length = words[at];
        if (length > INLINE) n += length;
      }
    } else {
      for (let r = 0, at = 0; r < rows; r++, at += 4) {
        const length = words[at];
        // What lies under a NULL is whatever the query left there.
        if (length > INLINE && (validity[r >> 3] & (1 << (r & 7))) !== 0) n += length;
      }
    }
  } else {
    const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
    for (let r = 0; r < rows; r++) {
      const length = view.getUint32(r * ENTRY, true);
      if (length > INLINE && (validity === null || (validity[r >> 3] & (1 << (r & 7))) !== 0)) n += length;
    }
  }
  return n;
}

const leaf = (bytes) => Math.max(bytes, PAGE);

// The bytes of `rows` rows of a vector whose layout is read from its logical type.
function vectorBytes(vector, type, rows) {
  const id = nb.get_type_id(type);
  const fixed = FIXED_IDS.get(id);
  if (fixed !== undefined) return leaf(rows * fixed);
  if (TEXT_IDS.has(id)) return leaf(rows * ENTRY) + heapBytes(vector, rows);
  switch (id) {
    case T.DECIMAL: return leaf(rows * (FIXED_IDS.get(nb.decimal_internal_type(type)) || 16));
    case T.ENUM: return leaf(rows * (FIXED_IDS.get(nb.enum_internal_type(type)) || 4));
    case T.LIST: case T.MAP: {
      const size = rows === 0 ? 0 : Number(nb.list_vector_get_size(vector));
      const child = nb.list_vector_get_child(vector);
      return leaf(rows * ENTRY) + vectorBytes(child, nb.vector_get_column_type(child), size);
    }
    case T.ARRAY: {
      const child = nb.array_vector_get_child(vector);
      return vectorBytes(child, nb.vector_get_column_type(child), rows * Number(nb.array_type_array_size(type)));
    }
    case T.STRUCT: case T.UNION: {
      let n = 0;
      const count = Number(id === T.STRUCT ? nb.struct_type_child_count(type) : nb.union_type_member_count(type) + 1);
      for (let k = 0; k < count; k++) {
        const child = nb.struct_vector_get_child(vector, k);
        n += vectorBytes(child, nb.vector_get_column_type(child), rows);
      }
      return n;
    }
    default:
      // A type this measure does not know: weighed as an entry per row.
      return leaf(rows * ENTRY);
  }
}

// The bytes `chunk` (a DuckDBDataChunk) holds, its columns of the types `duckTypes` (as a result's
// column types are written, e.g. 'VARCHAR', 'DECIMAL(18,3)', 'INTEGER[]').
// A chunk's rows do not change: each is weighed once, however many ask (the service as it reads the
// chunk in, the store as it writes it).
const weighed = new WeakMap();

function chunkBytes(chunk, duckTypes) {
  let n = weighed.get(chunk);
  if (n === undefined) {
    n = weigh(chunk, duckTypes);
    weighed.set(chunk, n);
  }
  return n;
}

function weigh(chunk, duckTypes) {
  const rows = chunk.rowCount;
  const plan = planFor(duckTypes);
  let n = CHUNK_OVERHEAD;
  for (let k = 0; k < plan.length; k++) {
    const p = plan[k];
    if (typeof p === 'number') {
      n += leaf(rows * p);
    } else if (p === 'text') {
      n += leaf(rows * ENTRY) + heapBytes(nb.data_chunk_get_vector(chunk.chunk, k), rows);
    } else {
      const vector = nb.data_chunk_get_vector(chunk.chunk, k);
      n += vectorBytes(vector, nb.vector_get_column_type(vector), rows);
    }
  }
  return n;
}

// The values of rows start to end - 1 of column k of `chunk` when it holds texts (strings) or blobs
// (Uint8Arrays), read from DuckDB's memory (a NULL as null); null for a column of another type. Unlike
// the vector objects of the node API, nothing of them stays with the chunk once read.
function rawTexts(chunk, k, start, end) {
  const vector = nb.data_chunk_get_vector(chunk.chunk, k);
  const id = nb.get_type_id(nb.vector_get_column_type(vector));
  if (id !== T.VARCHAR && id !== T.BLOB) return null;
  const n = end - start;
  const values = new Array(n);
  if (n === 0) return values;
  const data = nb.vector_get_data(vector, end * ENTRY);
  const validity = nb.vector_get_validity(vector, Math.ceil(end / 64) * 8);
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  for (let r = start; r < end; r++) {
    if (validity !== null && (validity[r >> 3] & (1 << (r & 7))) === 0) {
      values[r - start] = null;
      continue;
    }
    const length = view.getUint32(r * ENTRY, true);
    const bytes = length <= INLINE
      ? new Uint8Array(data.buffer, data.byteOffset + r * ENTRY + 4, length)
      : nb.get_data_from_pointer(data.buffer, data.byteOffset + r * ENTRY + 8, length);
    values[r - start] = id === T.VARCHAR
      ? Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString('utf8')
      : new Uint8Array(bytes);
  }
  return values;
}

// Rows start to end - 1 of `chunk` copied into `piece` (a chunk of the same types, or null for a new
// one), which is given back: a wide chunk is appended (to the result store, to a rendering engine) a
// part at a time, through one chunk of DuckDB's memory for all its parts (a chunk's memory goes only
// once its object is collected).
function sliceInto(piece, chunk, start, end) {
  const n = end - start;
  if (piece === null) {
    const types = [];
    for (let k = 0; k < chunk.columnCount; k++) types.push(chunk.getColumnVector(k).type);
    piece = DuckDBDataChunk.create(types, n);
  } else {
    piece.reset();
  }
  piece.rowCount = n;
  for (let k = 0; k < chunk.columnCount; k++) {
    // Texts and blobs read from DuckDB's memory: the node API's vector objects keep what they read.
    let values = rawTexts(chunk, k, start, end);
    if (values !== null) {
      values = values.map((v) => (v instanceof Uint8Array ? blobValue(v) : v));
    } else {
      const vector = chunk.getColumnVector(k);
      values = new Array(n);
      for (let r = start; r < end; r++) values[r - start] = vector.getItem(r);
    }
    piece.setColumnValues(k, values);
  }
  return piece;
}

module.exports = { chunkBytes, rawTexts, sliceInto };
