'use strict';
// The texts that result pages and batches carry for a finished query's values, made once per result
// and read row by row. DuckDB work groups send DuckDB's own VARCHAR text of every value: DuckDB itself
// casts the result, appended with its own column types to a temporary table of a connection of its
// own, and renders each row's cells as JSON once, so pages and batches are joined from ready texts. Engine 3 work groups keep their writers: each value's JavaScript text, and varbinary as
// lower-case hexadecimal byte pairs separated by spaces.
const { DuckDBConnection } = require('@duckdb/node-api');

const TEXT_TABLE = 'result_values';

function javaScriptText(value) {
  if (value === null || value === undefined) return null;
  if (typeof value === 'string') return value;
  return String(value);
}

function engine3BinaryText(value) {
  if (value === null || value === undefined) return null;
  return Buffer.from(value.bytes).toString('hex').replace(/(..)(?!$)/g, '$1 ');
}

// The rows of a result as texts: DuckDB data chunks and, per column, the writer of a value's text.
class TextTable {
  constructor(chunks, writers) {
    this.chunks = chunks.filter((c) => c.rowCount > 0);
    this.starts = [];
    let start = 0;
    for (const chunk of this.chunks) {
      this.starts.push(start);
      start += chunk.rowCount;
    }
    this.rowCount = start;
    this.writers = writers;
    this.cachedChunk = -1;
    this.cachedRows = null;
  }

  // Row i (0 to rowCount - 1): a text or null for each column. Reading in order converts each chunk
  // once.
  row(i) {
    let lo = 0;
    let hi = this.chunks.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.starts[mid] <= i) lo = mid; else hi = mid - 1;
    }
    if (this.cachedChunk !== lo) {
      const columns = this.chunks[lo].getColumns();
      const n = this.chunks[lo].rowCount;
      const rows = new Array(n);
      for (let r = 0; r < n; r++) rows[r] = columns.map((col, k) => this.writers[k](col[r]));
      this.cachedChunk = lo;
      this.cachedRows = rows;
    }
    return this.cachedRows[i - this.starts[lo]];
  }

  // Rows here are rendered by the caller from row(i).
  rowJson() { return null; }
}

// The rows of a result rendered by DuckDB as the JSON of their cells; a row's texts are read back from
// its JSON when a caller wants them one by one.
class RenderedTable {
  constructor(json) {
    this.json = json;
    this.rowCount = json.rowCount;
  }

  row(i) {
    return JSON.parse(this.json.value(i)).map((cell) => (RENDER_KEY in cell ? cell[RENDER_KEY] : null));
  }

  rowJson(i, key) {
    const text = this.json.value(i);
    return key === RENDER_KEY ? text : text.replaceAll(RENDER_OPEN, `{"${key}":`);
  }
}

// One VARCHAR per row, read a chunk at a time.
class RowStrings {
  constructor(chunks) {
    this.chunks = chunks.filter((c) => c.rowCount > 0);
    this.starts = [];
    let start = 0;
    for (const chunk of this.chunks) {
      this.starts.push(start);
      start += chunk.rowCount;
    }
    this.rowCount = start;
    this.cachedChunk = -1;
    this.cachedValues = null;
  }

  value(i) {
    let lo = 0;
    let hi = this.chunks.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.starts[mid] <= i) lo = mid; else hi = mid - 1;
    }
    if (this.cachedChunk !== lo) {
      this.cachedChunk = lo;
      this.cachedValues = this.chunks[lo].getColumns()[0];
    }
    return this.cachedValues[i - this.starts[lo]];
  }
}

// Rows are rendered once, by DuckDB, with this key; a reader wanting another key gets it by replacing
// the opening of each cell object, which cannot occur inside a JSON string (its quote would be escaped).
const RENDER_KEY = 'VarCharValue';
const RENDER_OPEN = `{"${RENDER_KEY}":`;

// The SQL text of one row's cells as JSON, the bytes JSON.stringify gives for
// [{ VarCharValue: text } or {} for NULL, ...]: DuckDB's to_json escapes a VARCHAR as JSON.stringify does.
function rowJsonSql(count) {
  const cells = [];
  for (let k = 0; k < count; k++) {
    cells.push(`CASE WHEN c${k} IS NULL THEN '{}' ELSE '${RENDER_OPEN}' || ` +
      `CAST(to_json(CAST(c${k} AS VARCHAR)) AS VARCHAR) || '}' END`);
  }
  return `'[' || concat_ws(',', ${cells.join(', ')}) || ']'`;
}

// DuckDB's CAST(x AS VARCHAR) of every value of the result's chunks, each row rendered by DuckDB as the
// JSON of its cells (one VARCHAR per row), in row order
// (a table scan keeps insertion order).
async function duckdbTextChunks(instance, types, chunks) {
  const conn = await DuckDBConnection.create(instance);
  try {
    await conn.run(`CREATE TEMP TABLE ${TEXT_TABLE} (${types.map((t, k) => `c${k} ${t}`).join(', ')})`);
    const appender = await conn.createAppender(TEXT_TABLE, 'main', 'temp');
    try {
      for (const chunk of chunks) appender.appendDataChunk(chunk);
      appender.flushSync();
    } finally {
      appender.closeSync();
    }
    const rendered = await conn.run(`SELECT ${rowJsonSql(types.length)} FROM temp.main.${TEXT_TABLE}`);
    const json = [];
    for (let c = 0; c < rendered.chunkCount; c++) json.push(rendered.getChunk(c));
    return json;
  } finally {
    conn.closeSync();
  }
}

// The texts of a result: `engine` 'duckdb' or 'v3', `types` the DuckDB type text of each column,
// `chunks` the result's DuckDB data chunks.
async function resultTexts(instance, engine, types, chunks) {
  if (engine === 'v3') {
    return new TextTable(chunks, types.map((t) => (t.toUpperCase() === 'BLOB' ? engine3BinaryText : javaScriptText)));
  }
  if (types.length === 0 || chunks.length === 0) return new TextTable([], []);
  try {
    return new RenderedTable(new RowStrings(await duckdbTextChunks(instance, types, chunks)));
  } catch (e) {
    // Only a column type whose text DuckDB does not read back gets here.
    process.stderr.write(`ombrel-local: DuckDB could not cast the result (${types.join(', ')}): ` +
      `${String(e.message || e).split('\n')[0]}; sending JavaScript texts\n`);
    return new TextTable(chunks, types.map(() => javaScriptText));
  }
}

module.exports = { resultTexts };
