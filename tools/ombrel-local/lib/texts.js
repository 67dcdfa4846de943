'use strict';
// The texts that result pages and batches carry for a finished query's values, made once per result
// and read row by row. DuckDB work groups send DuckDB's own VARCHAR text of every value: DuckDB itself
// casts the result, appended with its own column types to a temporary table of a connection of its
// own. Engine 3 work groups keep their writers: each value's JavaScript text, and varbinary as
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
}

// DuckDB's CAST(x AS VARCHAR) of every value of the result's chunks, as VARCHAR chunks in row order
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
    const casts = types.map((_, k) => `CAST(c${k} AS VARCHAR)`).join(', ');
    const texts = await conn.run(`SELECT ${casts} FROM temp.main.${TEXT_TABLE}`);
    const out = [];
    for (let c = 0; c < texts.chunkCount; c++) out.push(texts.getChunk(c));
    return out;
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
    return new TextTable(await duckdbTextChunks(instance, types, chunks), types.map(() => javaScriptText));
  } catch (e) {
    // Only a column type whose text DuckDB does not read back gets here.
    process.stderr.write(`ombrel-local: DuckDB could not cast the result (${types.join(', ')}): ` +
      `${String(e.message || e).split('\n')[0]}; sending JavaScript texts\n`);
    return new TextTable(chunks, types.map(() => javaScriptText));
  }
}

module.exports = { resultTexts };
