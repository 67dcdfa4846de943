'use strict';
// The texts that result pages and batches carry for a finished query's values, made once per result.
// DuckDB casts the result itself, appended with its own column types to a temporary table of a
// connection of its own, and renders its rows as the JSON the readers are sent into a spool file, so a
// page or batch is read from the rendered bytes without per-value JavaScript work. DuckDB work
// groups send DuckDB's own VARCHAR text of every value; engine 3 work groups send the same texts except
// for varbinary, which they write as lower-case hexadecimal byte pairs separated by spaces.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { DuckDBInstance, DuckDBConnection } = require('@duckdb/node-api');
const { chunkBytes, sliceInto } = require('./chunk_bytes');

// Every DuckDB engine of the service: the allocator's background threads give back in the background
// what the engine's threads freed, so that the memory of queries and results that ended goes back to
// the system (flushing each thread's cache early as well cost the text routes some 5% of their speed).
const ALLOCATOR_SETTINGS = { allocator_background_threads: 'true' };

const TEXT_TABLE = 'result_values';

// The index of the last of `starts` (ascending first rows of chunks or pieces) at or before row i; 0
// when there is none.
function startOf(starts, i) {
  let lo = 0;
  let hi = starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= i) lo = mid; else hi = mid - 1;
  }
  return Math.max(0, lo);
}

function javaScriptText(value) {
  if (value === null || value === undefined) return null;
  if (typeof value === 'string') return value;
  return String(value);
}

function engine3BinaryText(value) {
  if (value === null || value === undefined) return null;
  return Buffer.from(value.bytes).toString('hex').replace(/(..)(?!$)/g, '$1 ');
}

// The rows of a result as texts made in JavaScript, for a result DuckDB cannot render: DuckDB data
// chunks and, per column, the writer of a value's text.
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
    const lo = startOf(this.starts, i);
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

  // Every row's texts are at hand.
  async ensure() {}

  // Whether the texts need no chunk of the result any more (only an empty table's do not).
  complete() { return this.chunks.length === 0; }

  busy() { return false; }

  runEnd(start, end) { return end; }

  release() {
    this.cachedChunk = -1;
    this.cachedRows = null;
  }

  // Rows here are rendered by the caller from row(i).
  rowsJson() { return null; }

  lines() { return null; }
}

// The two forms of a rendered row: pages' {"Data":[{"VarCharValue":"t"},{}]} and streamed lines'
// {"data":[{"varCharValue":"t"},{}]}. Either becomes the other by replacing the openings of the row and
// of its cells, which cannot occur inside a JSON string (their quotes would be escaped there). A page's
// rows are rendered with their separating comma, so that a run of rows is a piece of a page as it is.
const FORMS = {
  page: { row: '{"Data":', cell: '{"VarCharValue":', rowKey: 'Data', cellKey: 'VarCharValue', end: ',' },
  line: { row: '{"data":', cell: '{"varCharValue":', rowKey: 'data', cellKey: 'varCharValue', end: '' },
};

// Rows per mark of a rendered file's index: a read finds its first and last rows from the nearest
// marks, reading at most this many rows more at each end.
const MARK_ROWS = 32;
// Bytes per read while a rendered file is indexed.
const INDEX_READ_BYTES = 1 << 20;
// Rows held parsed for row(i), read from the file a block at a time.
const ROW_BLOCK_ROWS = 1024;

// The position of the `count`-th newline at or after `from` in `bytes`, plus one (the start of the line
// after it); -1 when there are fewer.
function afterLines(bytes, from, count) {
  let at = from;
  for (let n = 0; n < count; n++) {
    const nl = bytes.indexOf(10, at);
    if (nl < 0) return -1;
    at = nl + 1;
  }
  return at;
}

// The rows of a result rendered by DuckDB in `form` into a file, one line each (a raw newline never
// occurs inside a row's JSON). The file stays where DuckDB wrote it; in memory there is only the
// start of every MARK_ROWS-th line, so a read costs the bytes of its rows and a few more.
class RenderedRows {
  constructor(file, form, rowCount) {
    this.file = file;
    this.form = form;
    const fd = fs.openSync(file, 'r');
    try {
      this.size = fs.fstatSync(fd).size;
      const marks = new Float64Array(Math.ceil(rowCount / MARK_ROWS) + 1);
      const block = Buffer.allocUnsafe(INDEX_READ_BYTES);
      let lines = 0;
      for (let at = 0; at < this.size;) {
        const n = fs.readSync(fd, block, 0, block.length, at);
        if (n <= 0) break;
        const bytes = n < block.length ? block.subarray(0, n) : block;
        for (let i = bytes.indexOf(10); i >= 0; i = bytes.indexOf(10, i + 1)) {
          lines++;
          if (lines % MARK_ROWS === 0 && lines < rowCount) marks[lines / MARK_ROWS] = at + i + 1;
        }
        at += n;
      }
      if (lines !== rowCount) throw new Error(`${lines} rows rendered of ${rowCount}`);
      marks[marks.length - 1] = this.size;
      this.marks = marks;
    } finally {
      fs.closeSync(fd);
    }
    this.rowCount = rowCount;
    this.block = null; // { first, bytes, starts } of the rows last parsed by row(i)
  }

  // Rows start to end - 1 (0 <= start < end <= rowCount) as rendered, each with its line end: a fresh
  // buffer holding just them.
  read(start, end) {
    const first = Math.floor(start / MARK_ROWS);
    const from = this.marks[first];
    // The end is a mark when it falls on one; else the next mark, and the rows before it are skipped.
    const last = Math.ceil(end / MARK_ROWS);
    const to = end === this.rowCount ? this.size : this.marks[Math.min(last, this.marks.length - 1)];
    const bytes = Buffer.allocUnsafe(to - from);
    const fd = fs.openSync(this.file, 'r');
    try {
      for (let at = 0; at < bytes.length;) {
        const n = fs.readSync(fd, bytes, at, bytes.length - at, from + at);
        if (n <= 0) throw new Error(`the rendered rows in ${this.file} ended early`);
        at += n;
      }
    } finally {
      fs.closeSync(fd);
    }
    const head = afterLines(bytes, 0, start - first * MARK_ROWS);
    const tail = end === this.rowCount || end % MARK_ROWS === 0 ? bytes.length : afterLines(bytes, head, end - start);
    if (head < 0 || tail < 0) throw new Error(`rows ${start} to ${end} are missing from ${this.file}`);
    return bytes.subarray(head, tail);
  }

  // Rows start to end - 1 as rendered, without the last row's line end (and, for pages, its comma).
  bytesOf(start, end) {
    const bytes = this.read(start, end);
    return bytes.subarray(0, bytes.length - 1 - FORMS[this.form].end.length);
  }

  // Rows start to end - 1 as lines each ended by a newline, when they were rendered as lines: the
  // bytes DuckDB wrote. Null otherwise.
  lines(start, end) {
    return this.form === 'line' ? this.read(start, end) : null;
  }

  // Rows start to end - 1 in `form` ('page' or 'line'): bytes as DuckDB wrote them when the form is the
  // one rendered (rows of a page separated by a comma and a newline, lines by a newline), else a text.
  rowsJson(start, end, form) {
    if (form === this.form) return this.bytesOf(start, end);
    const from = FORMS[this.form];
    const to = FORMS[form];
    const text = this.bytesOf(start, end).toString().replaceAll(from.row, to.row).replaceAll(from.cell, to.cell);
    return form === 'line' ? text.replaceAll(',\n', '\n') : text.replaceAll('\n', ',\n');
  }

  // Row i's texts (null for NULL), read back from its JSON; rows are read a block at a time.
  row(i) {
    let block = this.block;
    if (block === null || i < block.first || i >= block.first + block.starts.length - 1) {
      const first = i - (i % ROW_BLOCK_ROWS);
      const bytes = this.read(first, Math.min(this.rowCount, first + ROW_BLOCK_ROWS));
      const starts = [0];
      for (let at = bytes.indexOf(10); at >= 0; at = bytes.indexOf(10, at + 1)) starts.push(at + 1);
      block = { first, bytes, starts };
      this.block = block;
    }
    const { rowKey, cellKey, end } = FORMS[this.form];
    const k = i - block.first;
    const json = block.bytes.subarray(block.starts[k], block.starts[k + 1] - 1 - end.length).toString();
    return JSON.parse(json)[rowKey].map((c) => (cellKey in c ? c[cellKey] : null));
  }
}

// The SQL text of one row in `form`: each cell an object holding its text as a JSON string, a NULL an
// empty object; the bytes JSON.stringify gives for the same cells (DuckDB's to_json escapes a VARCHAR
// as JSON.stringify does).
function rowJsonSql(texts, form) {
  const { row, cell, end } = FORMS[form];
  // One concat per row, which makes one string: a NULL cell's key and closing quote are NULL, which
  // concat leaves out, so that only the braces around it remain. A text's own quotes join the literals
  // around it.
  const cells = texts.map(([quote, text], k) => {
    const parts = [`if(c${k} IS NULL, NULL, '${cell.slice(1)}${quote}')`, text];
    if (quote !== '') parts.push(`if(c${k} IS NULL, NULL, '${quote}')`);
    return parts.join(', ');
  });
  return `concat('${row}[{', ${cells.join(", '},{', ")}, '}]}${end}')`;
}

// Types whose texts hold neither quotes, backslashes nor control characters: their JSON string is the
// text in quotes, without the cost of escaping.
const PLAIN_TEXT_TYPE = /^(BOOLEAN|TINYINT|SMALLINT|INTEGER|BIGINT|HUGEINT|UTINYINT|USMALLINT|UINTEGER|UBIGINT|UHUGEINT|FLOAT|REAL|DOUBLE|DECIMAL(\(\d+,\s*\d+\))?|DATE|TIME|TIMESTAMP(_S|_MS|_NS)?|UUID)$/;

// Column k's value as a JSON string in SQL, as the quote to put around it and the text: DuckDB's own
// text, and engine 3's byte pairs for varbinary.
function jsonTextSql(engine, type, k) {
  const t = type.toUpperCase();
  // DuckDB writes the digits; the spaces between the pairs are put in by spaceHexPairs, between two
  // HEX_MARK bytes (a raw control byte, which no other JSON text holds), far faster than a regular
  // expression could.
  if (engine === 'v3' && t === 'BLOB') return ['"', `(chr(1) || lower(hex(c${k})) || chr(1))`];
  if (PLAIN_TEXT_TYPE.test(t)) return ['"', `CAST(c${k} AS VARCHAR)`];
  return ['', `CAST(to_json(CAST(c${k} AS VARCHAR)) AS VARCHAR)`];
}

// An SQL string literal of `text`.
function sqlText(text) {
  return `'${String(text).replaceAll("'", "''")}'`;
}

// The DuckDB engine that renders results: one thread per rendering. DuckDB's COPY on several threads
// keeps the rows in order by gathering each thread's batches, which costs many times the rendering
// itself; on one thread a piece is written straight through, and several connections render several
// pieces at once, at most `count`. They share one engine, so that together they stay within its one
// memory limit: engines of their own would each take the whole limit, and renderings side by side
// would take several times the share of the process's bound that rendering has.
class RenderEngines {
  constructor(count) {
    this.count = count;
    this.running = 0;
    this.waiting = [];
    this.idlers = [];
    this.closed = false;
    this.engine = null; // a promise of the engine, made at the first rendering
    // The engine's memory limit and the folder it spills into (configure).
    this.options = { memoryLimit: '64MB', tempDir: null };
  }

  configure({ memoryLimit, tempDir }) {
    this.options = { memoryLimit, tempDir };
    this.closed = false;
  }

  // Resolves once no rendering runs or waits.
  idle() {
    return this.running === 0 ? Promise.resolve() : new Promise((resolve) => this.idlers.push(resolve));
  }

  // Closes the engine once idle; the next rendering makes a new one with the options then configured.
  async close() {
    // No rendering begins afterwards, until a service configures the engines again.
    this.closed = true;
    await this.idle();
    const engine = this.engine;
    this.engine = null;
    if (engine !== null) {
      try {
        (await engine).closeSync();
      } catch (e) {
        // It never started.
      }
    }
  }

  async use(job) {
    if (this.closed) throw new Error('the service has stopped');
    if (this.running >= this.count) await new Promise((resolve) => this.waiting.push(resolve));
    else this.running++;
    try {
      const engine = await this.take();
      // DuckDB makes its spill folder itself, but not the folders above it.
      if (engine.spillDir) fs.mkdirSync(path.dirname(engine.spillDir), { recursive: true });
      return await job(engine);
    } finally {
      // The turn passes to the next waiting rendering, or is given back.
      const next = this.waiting.shift();
      if (next) next(); else this.running--;
      if (this.running === 0) for (const w of this.idlers.splice(0)) w();
    }
  }

  take() {
    if (this.engine === null) {
      const { memoryLimit, tempDir } = this.options;
      const config = { threads: '1', memory_limit: memoryLimit, ...ALLOCATOR_SETTINGS };
      if (tempDir !== null) {
        config.temp_directory = path.join(tempDir, 'engine');
        fs.mkdirSync(tempDir, { recursive: true });
      }
      this.engine = DuckDBInstance.create(':memory:', config).then((engine) => {
        engine.spillDir = config.temp_directory || null;
        return engine;
      });
      // A failed start is tried again by the next rendering.
      this.engine.catch(() => { this.engine = null; });
    }
    return this.engine;
  }
}

const renderEngines = new RenderEngines(Math.max(1, Math.min(3, Math.floor(os.cpus().length / 2))));

// The settings of the query engine that a value's text depends on, as statements for the rendering
// connection: times with a time zone are written in the engine's zone and calendar, which a query may
// have changed for the whole engine.
async function textSettings(instance, types) {
  if (!types.some((t) => /WITH TIME ZONE/i.test(t))) return [];
  const conn = await DuckDBConnection.create(instance);
  try {
    const result = await conn.run("SELECT current_setting('TimeZone'), current_setting('Calendar')");
    const [[zone, calendar]] = await result.getRows();
    return [`SET TimeZone = ${sqlText(zone)}`, `SET Calendar = ${sqlText(calendar)}`];
  } finally {
    conn.closeSync();
  }
}

// The result's rows appended to a temporary table of a connection of its own on `instance`, and
// `select` (an SQL select list over the columns c0, c1, ...) written by DuckDB's COPY with `options` to
// `file`: the rows never pass through JavaScript one by one. The table scan keeps insertion order, so
// the lines follow the result's rows. `settings` are run on the connection first.
async function duckdbCopy(instance, types, chunks, select, options, file, settings = []) {
  const conn = await DuckDBConnection.create(instance);
  try {
    for (const statement of settings) await conn.run(statement);
    await conn.run(`CREATE TEMP TABLE ${TEXT_TABLE} (${types.map((t, k) => `c${k} ${t}`).join(', ')})`);
    const appender = await conn.createAppender(TEXT_TABLE, 'main', 'temp');
    try {
      for (const chunk of chunks) appender.appendDataChunk(chunk);
      appender.flushSync();
    } finally {
      appender.closeSync();
    }
    await conn.run(`COPY (SELECT ${select} FROM temp.main.${TEXT_TABLE}) TO ${sqlText(file)} (${options})`);
  } finally {
    conn.closeSync();
  }
}

// duckdbCopy on a rendering engine, with `settings`: those of the query engine that the texts depend
// on, as textSettings took them when the result was made.
async function renderCopy(settings, types, chunks, select, options, file) {
  await renderEngines.use((engine) => duckdbCopy(engine, types, chunks, select, options, file, settings));
}

// The rendering COPY's options: one column written raw. DuckDB's CSV writer quotes a value that
// holds its quote, delimiter, a line end or its comment byte ("#"), whatever quote byte is chosen,
// and a quoted row is no JSON; with no quote byte at all it writes every value as it is. A row's JSON
// never holds a raw line end (control characters are escaped in it), so each row is still one line.
const ROWS_COPY = "FORMAT csv, HEADER false, QUOTE '', ESCAPE '', DELIMITER '\x01'";

const HEX_MARK = 1;
const SPACE = 0x20;

// Puts a space between the hexadecimal pairs that lie between HEX_MARK bytes of `file` (written by
// DuckDB for engine 3's varbinary) and drops the marks, in place: the file is read and written a
// block at a time.
function spaceHexPairs(file) {
  const out = `${file}.spaced`;
  const input = fs.openSync(file, 'r');
  const output = fs.openSync(out, 'w');
  try {
    const block = Buffer.allocUnsafe(INDEX_READ_BYTES);
    let spaced = Buffer.allocUnsafe(INDEX_READ_BYTES * 2);
    let inHex = false;
    let digits = 0; // digits of the current run written so far
    for (let at = 0; ;) {
      const n = fs.readSync(input, block, 0, block.length, at);
      if (n <= 0) break;
      at += n;
      if (spaced.length < n * 2) spaced = Buffer.allocUnsafe(n * 2);
      let w = 0;
      for (let i = 0; i < n;) {
        if (!inHex) {
          const mark = block.indexOf(HEX_MARK, i);
          const stop = mark < 0 || mark >= n ? n : mark;
          w += block.copy(spaced, w, i, stop);
          if (stop === n) break;
          inHex = true;
          digits = 0;
          i = stop + 1;
          continue;
        }
        const b = block[i++];
        if (b === HEX_MARK) {
          inHex = false;
          continue;
        }
        if (digits > 0 && digits % 2 === 0) spaced[w++] = SPACE;
        spaced[w++] = b;
        digits++;
      }
      let done = 0;
      while (done < w) done += fs.writeSync(output, spaced, done, w - done);
    }
  } finally {
    fs.closeSync(input);
    fs.closeSync(output);
  }
  fs.renameSync(out, file);
}

// Column k's value as the text a result carries, in SQL: DuckDB's own text, and engine 3's byte
// pairs for varbinary.
function valueTextSql(engine, type, k) {
  if (engine === 'v3' && type.toUpperCase() === 'BLOB') return `rtrim(regexp_replace(lower(hex(c${k})), '(..)', '\\1 ', 'g'))`;
  return `CAST(c${k} AS VARCHAR)`;
}

// The rows of a result as CSV, written by DuckDB: every non-null value double-quoted with its quotes
// doubled, NULL empty, lines ended by a newline, no header.
const CSV_COPY = "FORMAT csv, HEADER false, QUOTE '\"', ESCAPE '\"', DELIMITER ',', NULLSTR '', FORCE_QUOTE *";

// The select list of the CSV rows over the columns c0, c1, ...
function csvSelect(engine, types) {
  return types.map((t, k) => `${valueTextSql(engine, t, k)} AS c${k}`).join(', ');
}

// `scratch`: the folder its file is written in for a moment (the service's state folder; the system's
// temporary folder when none is given).
async function duckdbCsv(settings, engine, types, chunks, scratch = os.tmpdir()) {
  const rowCount = chunks.reduce((n, c) => n + c.rowCount, 0);
  if (types.length === 0 || rowCount === 0) return Buffer.alloc(0);
  fs.mkdirSync(scratch, { recursive: true });
  const dir = fs.mkdtempSync(path.join(scratch, 'ombrel-rows-'));
  try {
    const file = path.join(dir, 'rows');
    await renderCopy(settings, types, chunks, csvSelect(engine, types), CSV_COPY, file);
    return fs.readFileSync(file);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// DuckDB chunks per rendering job (some 65,000 rows), fewer once they hold GROUP_BYTES (a job of
// wide values waits for no more chunks than its first rows need), and the rendered bytes a piece of a
// job's rows holds at most, as estimated from the values: a wide result (large texts or binary
// values) is cut into pieces that each render in a moment, so its first rows go out while the rest
// render.
const GROUP_CHUNKS = 32;
const GROUP_BYTES = 16 << 20;
const PIECE_BYTES = 16 << 20;
// The rendered bytes of a piece cut from within a chunk, whose values are wide: DuckDB's COPY of rows
// of texts of a MiB takes some seven times their bytes while it writes them (the values, their JSON
// texts, the row's text and the writer's buffer, each in blocks of its own), and renderings run side
// by side within the engine's one limit.
const WIDE_PIECE_BYTES = 4 << 20;
// Groups made ahead of the rows read: two for each rendering engine.
const RENDER_AHEAD = 2 * renderEngines.count;

// The estimated bytes of each row of a chunk as rendered: a few dozen per value, and for texts and
// binary values their length as it grows when written (escapes, \xHH or spaced pairs).
function rowBytes(chunk, types, engine) {
  const n = chunk.rowCount;
  const bytes = new Float64Array(n).fill(types.length * 24 + 16);
  types.forEach((type, k) => {
    const t = type.toUpperCase();
    const blob = t === 'BLOB';
    if (!blob && t !== 'VARCHAR' && t !== 'JSON') return;
    const vector = chunk.getColumnVector(k);
    const view = vector.dataView;
    if (!(view instanceof DataView) || vector.itemOffset !== 0) return;
    const grow = blob ? (engine === 'v3' ? 3 : 4) : 1.1;
    for (let r = 0; r < n; r++) {
      if (vector.validity.itemValid(r)) bytes[r] += view.getUint32(r * 16, true) * grow;
    }
  });
  return bytes;
}

// Rows from to to - 1 of `chunks` (whole chunks, then those cut by the range as copies of their
// rows), one chunk after another: each copy is made in `slice.chunk`, the same for every one, so a
// copy is taken (appended) before the next is made.
function* rowsOf(chunks, from, to, slice) {
  let first = 0;
  for (const chunk of chunks) {
    const n = chunk.rowCount;
    const start = Math.max(from, first) - first;
    const end = Math.min(to, first + n) - first;
    first += n;
    if (end <= start) continue;
    if (start === 0 && end === n) {
      yield chunk;
    } else {
      slice.chunk = sliceInto(slice.chunk, chunk, start, end);
      yield slice.chunk;
    }
  }
}

// The rows of a result rendered by DuckDB in pieces, each made when a read first needs it, and the
// next few made while that one is read: a large result is rendered while it is served, and a first
// page or batch waits for one piece only. Pieces are cut from groups of whole chunks (a chunk wider
// than a piece into pieces of its rows): a rendering engine takes a group and writes its pieces one
// after another, each from its own rows and read as soon as it is written. Each piece is a file named `prefix` and the piece's number; pieces stay once made, so
// that any page can be read again. Reads of rows call ensure() for them first. The result may still
// be growing: `source` holds its chunks (`chunks`, `ended()` once no more come, `finished()`,
// `whenMore(count)`, `checkSucceeded()`), and a group is cut once its chunks are all in.
class RenderedPieces {
  constructor(settings, engine, types, source, form, prefix) {
    Object.assign(this, { settings, engine, types, source, form, prefix });
    this.pieces = [];
    this.groups = [];
    this.taken = 0; // the source's chunks cut into groups
    this.rowCount = 0; // the rows of the pieces cut so far
    this.allCut = false; // every chunk of the ended result is in a group
    this.running = 0; // groups being rendered
    this.fallback = null; // JavaScript texts, once DuckDB could not render a piece
    this.cut();
  }

  // The end of the group that begins at the first chunk not yet taken: GROUP_CHUNKS chunks, fewer
  // once they hold GROUP_BYTES, the rest once the result has ended; that chunk while no group is in.
  groupEnd(chunks, ended) {
    let bytes = 0;
    for (let end = this.taken; end < chunks.length;) {
      bytes += chunkBytes(chunks[end], this.types);
      end++;
      if (end - this.taken >= GROUP_CHUNKS || bytes >= GROUP_BYTES) return end;
    }
    return ended ? chunks.length : this.taken;
  }

  // Cuts the groups whose chunks are all in (see groupEnd) and their pieces.
  cut() {
    if (this.allCut) return;
    const { chunks } = this.source;
    const ended = this.source.ended();
    for (let end; (end = this.groupEnd(chunks, ended)) > this.taken;) {
      const own = chunks.slice(this.taken, end);
      const group = { first: this.rowCount, chunks: own, pieces: [], made: null };
      let rows = 0;
      let pieceRows = 0;
      let pieceBytes = 0;
      const close = () => {
        if (pieceRows === 0) return;
        const piece = { first: this.rowCount, rowCount: pieceRows, offset: rows - pieceRows, rows: null, made: null,
          group };
        piece.made = new Promise((resolve, reject) => { piece.settle = { resolve, reject }; });
        piece.made.catch(() => {});
        group.pieces.push(this.pieces.length);
        this.pieces.push(piece);
        this.rowCount += pieceRows;
        pieceRows = 0;
        pieceBytes = 0;
      };
      for (const chunk of own) {
        const n = chunk.rowCount;
        const bytes = rowBytes(chunk, this.types, this.engine);
        let total = 0;
        for (let r = 0; r < n; r++) total += bytes[r];
        if (total <= PIECE_BYTES) {
          // The whole chunk joins the piece, or begins the next should it not fit beside it.
          if (pieceBytes + total > PIECE_BYTES) close();
          pieceRows += n;
          pieceBytes += total;
          rows += n;
          continue;
        }
        // A chunk wider than a piece: pieces of its own rows, each copied out of it to be rendered.
        close();
        for (let r = 0; r < n; r++) {
          if (pieceRows > 0 && pieceBytes + bytes[r] > WIDE_PIECE_BYTES) close();
          pieceRows++;
          pieceBytes += bytes[r];
          rows++;
        }
        close();
      }
      close();
      this.groups.push(group);
      this.taken += own.length;
    }
    if (ended && this.taken === chunks.length) this.allCut = true;
  }

  // Waits until rows up to end - 1 are in pieces, or no more rows come (from a query that ended
  // without success: the service's error).
  async arrived(end) {
    for (;;) {
      this.cut();
      if (this.rowCount >= end) return;
      if (this.allCut || this.source.ended()) {
        if (this.source.finished()) this.source.checkSucceeded();
        return;
      }
      await this.source.whenMore(this.source.chunks.length);
    }
  }

  pieceOf(i) {
    let lo = 0;
    let hi = this.pieces.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.pieces[mid].first <= i) lo = mid; else hi = mid - 1;
    }
    return lo;
  }

  // Starts the rendering of a group, piece after piece.
  renderGroup(group) {
    if (group.made !== null) return group.made;
    this.running++;
    const row = rowJsonSql(this.types.map((t, k) => jsonTextSql(this.engine, t, k)), this.form);
    const spaced = this.engine === 'v3' && this.types.some((t) => t.toUpperCase() === 'BLOB');
    fs.mkdirSync(path.dirname(this.prefix), { recursive: true });
    const made = (k, file) => {
      if (spaced) spaceHexPairs(file);
      const piece = this.pieces[k];
      piece.rows = new RenderedRows(file, this.form, piece.rowCount);
      piece.settle.resolve();
    };
    group.made = renderEngines.use(async (engine) => {
      // Each piece's rows are appended on their own, so that the engine holds one piece's values at a
      // time rather than the group's (a chunk of 1 MiB texts is 128 MiB, and renderings run side by
      // side); only a chunk wider than a piece is cut, so the others go in whole.
      const slice = { chunk: null };
      for (const k of group.pieces) {
        const piece = this.pieces[k];
        const file = `${this.prefix}.${k}`;
        await duckdbCopy(engine, this.types, rowsOf(group.chunks, piece.offset, piece.offset + piece.rowCount, slice),
          row, ROWS_COPY, file, this.settings);
        made(k, file);
      }
    }).then(() => {
      group.chunks = null;
    }, (e) => {
      for (const k of group.pieces) this.pieces[k].settle.reject(e);
      throw e;
    }).finally(() => { this.running--; });
    group.made.catch(() => {});
    return group.made;
  }

  render(k) {
    this.renderGroup(this.pieces[k].group);
    return this.pieces[k].made;
  }

  // Makes the pieces holding rows start to end - 1, and starts on the groups after them.
  async ensure(start, end) {
    if (this.fallback !== null || end <= start) return;
    await this.arrived(end);
    if (this.fallback !== null || this.pieces.length === 0) return;
    const first = this.pieceOf(start);
    const last = this.pieceOf(end - 1);
    const made = [];
    for (let k = first; k <= last; k++) made.push(this.render(k));
    try {
      await Promise.all(made);
    } catch (e) {
      // JavaScript texts are made of the whole result.
      await this.arrived(Infinity);
      if (this.fallback === null) this.fallback = javaScriptTexts(this.engine, this.types, this.source.chunks, e);
      return;
    }
    // The rendering engines take the groups ahead in turn, while these rows are read.
    const g = this.groups.indexOf(this.pieces[last].group);
    for (let k = g + 1; k <= g + RENDER_AHEAD && k < this.groups.length; k++) this.renderGroup(this.groups[k]);
  }

  // The end of the run of rows from start (before end) that one piece holds.
  runEnd(start, end) {
    if (this.fallback !== null || this.pieces.length === 0) return end;
    const piece = this.pieces[this.pieceOf(start)];
    return Math.min(end, piece.first + piece.rowCount);
  }

  // Whether every row is rendered, so that the texts need no chunk of the result any more.
  complete() {
    return this.fallback === null && this.allCut && this.pieces.every((p) => p.rows !== null);
  }

  busy() { return this.running > 0; }

  // Drops the rows held parsed.
  release() {
    for (const piece of this.pieces) if (piece.rows !== null) piece.rows.block = null;
  }

  // Rows start to end - 1 in `form`, as RenderedRows gives them, across pieces (made by ensure()).
  rowsJson(start, end, form) {
    if (this.fallback !== null) return null;
    const parts = [];
    for (let k = this.pieceOf(start); k < this.pieces.length && this.pieces[k].first < end; k++) {
      const piece = this.pieces[k];
      if (piece.rows === null) throw new Error(`rows ${start} to ${end} read before they were rendered`);
      const from = Math.max(start, piece.first) - piece.first;
      const to = Math.min(end, piece.first + piece.rowCount) - piece.first;
      if (parts.length > 0) parts.push(form === 'page' ? ',\n' : '\n');
      parts.push(piece.rows.rowsJson(from, to, form));
    }
    if (parts.length === 1) return parts[0];
    return Buffer.concat(parts.map((p) => (typeof p === 'string' ? Buffer.from(p) : p)));
  }

  // Rows start to end - 1 as newline-ended lines as they were rendered, when they lie in one piece
  // rendered as lines; else null.
  lines(start, end) {
    if (this.fallback !== null) return null;
    const piece = this.pieces[this.pieceOf(start)];
    if (piece.rows === null || end > piece.first + piece.rowCount) return null;
    return piece.rows.lines(start - piece.first, end - piece.first);
  }

  row(i) {
    if (this.fallback !== null) return this.fallback.row(i);
    const piece = this.pieces[this.pieceOf(i)];
    if (piece.rows === null) throw new Error(`row ${i} read before it was rendered`);
    return piece.rows.row(i - piece.first);
  }
}

// The texts made in JavaScript, for a result DuckDB cannot render.
function javaScriptTexts(engine, types, chunks, cause) {
  // Only a column type whose text DuckDB does not read back gets here.
  process.stderr.write(`ombrel-local: DuckDB could not cast the result (${types.join(', ')}): ` +
    `${String(cause.message || cause).split('\n')[0]}; sending JavaScript texts\n`);
  return new TextTable(chunks, types.map((t) => (engine === 'v3' && t.toUpperCase() === 'BLOB'
    ? engine3BinaryText : javaScriptText)));
}

// The texts of a result: `settings` the query engine's settings that they depend on (textSettings),
// `engine` 'duckdb' or 'v3', `types` the DuckDB type text of each column, `source` the result's DuckDB
// data chunks as RenderedPieces takes them (a result still growing waits for its rows),
// `prefix` the path its rendered files start with. Rows are rendered in the form of the engine's usual
// route: pages for DuckDB work groups, streamed lines for engine 3. The first piece is made here; the
// others as reads reach them.
async function resultTexts(settings, engine, types, source, prefix) {
  if (types.length === 0 || (source.ended() && source.chunks.length === 0)) return new TextTable([], []);
  const form = engine === 'v3' ? 'line' : 'page';
  const pieces = new RenderedPieces(settings, engine, types, source, form, prefix);
  await pieces.ensure(0, 1);
  if (pieces.rowCount === 0) return new TextTable([], []);
  return pieces.fallback !== null ? pieces.fallback : pieces;
}

// Sets the memory limit and spill folder of the rendering engines made from now on.
function configureRenderEngines(options) { renderEngines.configure(options); }

// Resolves once no rendering runs; closes the rendering engine once none runs.
const renderEnginesIdle = () => renderEngines.idle();
const closeRenderEngines = () => renderEngines.close();

module.exports = { startOf, resultTexts, duckdbCsv, csvSelect, CSV_COPY, textSettings, configureRenderEngines,
  renderEnginesIdle, closeRenderEngines, ALLOCATOR_SETTINGS };
