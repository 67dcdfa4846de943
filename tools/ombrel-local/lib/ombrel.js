'use strict';
// The query service: work groups, query executions run by an in-memory DuckDB (one connection per
// execution), paged results and the newline-delimited JSON result stream. Every request is signed.
require('./thread_pool');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { DuckDBInstance, DuckDBConnection, ResultReturnType, StatementType } = require('@duckdb/node-api');
const { verifyRequest, SignatureError } = require('./signature');
const { Catalogs } = require('./catalogs');
const { ResultStream, writePieces } = require('./result_stream');
const { bindParameters } = require('./parameters');
const { resultTexts, textSettings, configureRenderEngines, renderEnginesIdle, closeRenderEngines,
  ALLOCATOR_SETTINGS, startOf } = require('./texts');
const { ResultStore } = require('./result_store');
const { Policy } = require('./policy');
const { MemoryKeeper } = require('./memory_keeper');

const TARGET_PREFIX = 'NorvexOmbrel.';
const SIGNING_NAME = 'ombrel';

class ServiceError extends Error {
  constructor(status, type, message) {
    super(message);
    this.status = status;
    this.type = type;
  }
}

// A JSON body already written as text: pieces (texts and byte buffers) sent one after another, so
// that a large body is never joined into one buffer on its way out.
class JsonText {
  constructor(parts) { this.parts = typeof parts === 'string' || Buffer.isBuffer(parts) ? [parts] : parts; }

  // The whole body as one buffer.
  get text() {
    return Buffer.concat(this.parts.map((p) => (typeof p === 'string' ? Buffer.from(p) : p)));
  }

  get byteLength() {
    return this.parts.reduce((n, p) => n + (typeof p === 'string' ? Buffer.byteLength(p) : p.length), 0);
  }
}

// The rows that texts were to be made of left memory meanwhile.
class ColdRows extends Error {
  constructor() { super('the result left memory while its texts were begun'); }
}

const invalidRequest = (message) => new ServiceError(400, 'InvalidRequestException', message);

// The first keyword after blanks, comments and opening parentheses.
function firstWords(sql) {
  const text = sql.replace(/--[^\n]*|\/\*[\s\S]*?\*\//g, ' ').replace(/^[\s(]+/, '');
  return text.split(/\s+/).slice(0, 4).map((w) => w.toUpperCase());
}

function classify(sql) {
  const [first, second, third] = firstWords(sql);
  const object = second === 'OR' ? firstWords(sql)[3] : (second === 'TEMP' || second === 'TEMPORARY' ? third : second);
  switch (first) {
    case 'CREATE':
      if (object === 'TABLE') return ['DDL', /\bAS\b/i.test(sql) ? 'CREATE_TABLE_AS_SELECT' : 'CREATE_TABLE'];
      if (object === 'VIEW') return ['DDL', 'CREATE_VIEW'];
      if (object === 'SCHEMA' || object === 'DATABASE') return ['DDL', 'CREATE_DATABASE'];
      return ['DDL', 'CREATE_TABLE'];
    case 'DROP':
      if (object === 'VIEW') return ['DDL', 'DROP_VIEW'];
      if (object === 'SCHEMA' || object === 'DATABASE') return ['DDL', 'DROP_DATABASE'];
      return ['DDL', 'DROP_TABLE'];
    case 'ALTER': return ['DDL', object === 'VIEW' ? 'ALTER_VIEW_QUERY' : 'ALTER_TABLE_PROPERTIES'];
    case 'SHOW': return ['UTILITY', 'SHOW_TABLES'];
    case 'DESCRIBE': case 'DESC': return ['UTILITY', 'DESCRIBE_TABLE'];
    case 'EXPLAIN': return ['UTILITY', 'EXPLAIN'];
    case 'INSERT': case 'DELETE': case 'UPDATE': case 'MERGE': return ['DML', first];
    default: return ['DML', 'SELECT'];
  }
}

// Engine 3's listing of a schema's tables, "SHOW TABLES IN `schema` 'pattern'" (the schema a quoted
// name with its backquotes doubled, or a plain one; the pattern optional, an ODBC search pattern with
// its quotes doubled: % and _ wildcards, backslash escapes), which DuckDB's SQL does not have (its
// own "SHOW TABLES FROM schema" stays DuckDB's). The
// statement as a whole, or nothing: the query that answers it from the information schema of the
// current catalog, its names passed as literals. Its one column is "tab_name".
const SHOW_TABLES = /^\s*SHOW\s+TABLES\s+IN\s+(?:`((?:[^`]|``)*)`|([A-Za-z_][A-Za-z0-9_]*))(?:\s+(?:LIKE\s+)?'((?:[^']|'')*)')?\s*;?\s*$/i;
function engine3ShowTables(sql) {
  const m = SHOW_TABLES.exec(sql);
  if (!m) return null;
  const schema = m[1] !== undefined ? m[1].replaceAll('``', '`') : m[2];
  const literal = (text) => `'${text.replaceAll("'", "''")}'`;
  const pattern = m[3] !== undefined ? ` AND table_name LIKE ${literal(m[3].replaceAll("''", "'"))} ESCAPE '\\'` : '';
  return `SELECT table_name AS tab_name FROM information_schema.tables WHERE table_catalog = current_database() ` +
    `AND table_schema = ${literal(schema)}${pattern} ORDER BY table_name`;
}

// DuckDB type text as engine version 3 names it.
function engine3TypeName(duck) {
  const t = duck.toUpperCase();
  if (t.startsWith('DECIMAL')) return 'decimal';
  if (t.endsWith('[]')) return 'array';
  if (t.startsWith('STRUCT')) return 'row';
  if (t.startsWith('MAP')) return 'map';
  const table = {
    BOOLEAN: 'boolean', TINYINT: 'tinyint', SMALLINT: 'smallint', INTEGER: 'integer', BIGINT: 'bigint',
    HUGEINT: 'decimal', UTINYINT: 'smallint', USMALLINT: 'integer', UINTEGER: 'bigint', UBIGINT: 'decimal',
    FLOAT: 'real', DOUBLE: 'double', VARCHAR: 'varchar', BLOB: 'varbinary', DATE: 'date', TIME: 'time',
    TIMESTAMP: 'timestamp', TIMESTAMP_S: 'timestamp', TIMESTAMP_MS: 'timestamp', TIMESTAMP_NS: 'timestamp',
    'TIMESTAMP WITH TIME ZONE': 'timestamp with time zone', UUID: 'uuid',
    INTERVAL: 'interval day to second', JSON: 'json',
  };
  return table[t] || 'varchar';
}

function precisionOf(type, text) {
  const m = /^DECIMAL\((\d+),\s*(\d+)\)$/i.exec(text);
  if (m) return [Number(m[1]), Number(m[2])];
  // Numeric types report their digits, so that no number column claims an unbounded precision.
  const sizes = { TINYINT: 3, SMALLINT: 5, INTEGER: 10, BIGINT: 19, FLOAT: 17, DOUBLE: 17, DATE: 10, BOOLEAN: 1,
    UTINYINT: 3, USMALLINT: 5, UINTEGER: 10, UBIGINT: 20, HUGEINT: 39, UHUGEINT: 39 };
  const key = text.toUpperCase();
  if (sizes[key] !== undefined) return [sizes[key], 0];
  if (key === 'TIMESTAMP') return [29, 3];
  return [2147483647, 0];
}

class Execution {
  constructor(id, query, workgroup, engine, rowsDir) {
    this.id = id;
    this.query = query;
    this.workgroup = workgroup;
    this.engine = engine;
    this.awaited = false; // its client was last told that it has not yet succeeded
    this.askedOn = null;  // the kept connection of its client's last ask or read (see watchAsker)
    this.askerGone = false; // that connection was closed by its client before it came again
    this.askerTrusted = true; // a close of it is taken as the client's going (not after a comeback)
    this.askGap = null;   // the wait between the last two such asks (see Policy.live)
    this.streamedWhole = false; // an Arrow stream reads it
    this.state = 'QUEUED';
    this.error = null;
    [this.statementType, this.substatementType] = classify(query);
    this.submitted = new Date();
    this.completed = null;
    this.columns = [];
    this.chunks = [];    // DuckDB data chunks of the result
    this.chunkStarts = [];
    this.rowCount = 0;
    this.updateCount = 0;
    this.countOnly = false; // a write without RETURNING: its update count is its whole result
    this.conn = null;
    this.release = null; // ends a hold early
    this.stopped = false;
    this.waiters = [];
    // A streamed query's rows can be served before it ends: from its first chunk it reports success,
    // and readers that take rows as they come wait here for more (see whenMore).
    this.servable = false;
    this.servableAt = null;
    this.allIn = false; // every chunk of the result is in (success may still wait for its result object)
    this.moreWaiters = [];
    this.texts = null;   // the values' texts, made when a route that sends texts first reads them
    this.textsMade = null;
    this.textSettings = null; // a promise of settingsOf's statements
    this.rowsDir = path.join(rowsDir, id); // where the rendered rows are kept (made with the first)
    this.rowsPrefix = path.join(this.rowsDir, 'rows');
    // A finished result is kept in the service's result store; while nobody reads it, its chunks and
    // the texts that still need them are dropped from memory, and read back when a route needs them.
    this.readers = 0;     // requests reading the result now
    this.stored = false;  // the result store holds the rows
    this.storing = null;  // a promise of the rows being stored
    this.loading = null;  // a promise of the rows being read back
    this.textsPending = false;
    this.keptInStore = false; // the result is large enough to leave memory through the store
    // When a client last read or asked about the result: its client is not counted as there before.
    this.lastRead = 0;
    this.everRead = false;
    this.left = false;    // its last reader went away in the middle of an answer
    this.retired = false; // its result left the result store for want of room, and is gone
    this.retireWanted = false; // to be retired while its drain waits for the store (MemoryKeeper.retirePending)
    this.retiredLeft = false; // retired so
    this.served = false;  // rows of it went to a reader
    this.draining = null; // a promise while the rest of the result goes into the store
    this.undrainable = false; // the store cannot hold the result's types
    this.reload = null;   // { stopped } while the result is read back from the store
    this.readBackError = null; // the read back failed part-way: readers get this, the next read reads again
    this.stopWanted = false;
    // The query's chunks are read from DuckDB only as far as a reader asks for them (and a window
    // ahead): a result that its client stops reading holds no more than that, the rest waiting in the
    // query engine, whose memory is bounded and spills to disk.
    this.wanted = 0;      // chunks a reader waited for
    this.wantWaiters = [];
    this.paused = false;  // the query's reading waits for a reader to ask for more
    this.drainRequested = false; // the rest of the result goes straight into the result store
    this.drainWaiting = false; // its drain waits for its first turn of the store
    this.writeWaiting = false; // its write from memory waits for its first turn of the store
    this.bytes = 0;       // bytes of the chunks in memory, the measure of the result's memory
    // A paused query whose client had gone, from which nothing was served, is given up: its rows are
    // dropped and its connection closed, its state as reported unchanged; it runs again from its start
    // when a client next reads it or asks about it (onWanted).
    this.giveUpWanted = false;
    this.givenUpAt = null; // when it was given up, while it waits for a client
    this.restartable = false; // a single query, which writes nothing: it may run again from its start
    this.interrupted = false; // given up while it ran: its statement was interrupted
    this.runs = 1;
    this.sql = null;      // the statement run, and the statement choosing its catalog, for a run again
    this.use = null;
    this.onWanted = null;
    this.types = null;
  }

  // The DuckDB types of the result's columns.
  duckTypes() {
    if (this.types === null || this.types.length !== this.columns.length) this.types = this.columns.map((c) => c.duck);
    return this.types;
  }

  // A reader waits for `count` chunks: the query's reading goes on until they are in.
  want(count) {
    if (this.givenUpAt !== null && this.onWanted !== null) this.onWanted();
    if (count <= this.wanted) return;
    this.wanted = count;
    // Only a wait for fewer chunks than now wanted ends: a reader that asks for a chunk more every
    // page or two does not wake a query that waits for it to take more.
    this.wantWaiters = this.wantWaiters.filter((w) => count <= w.have || (w.wake(), false));
  }

  // Resolves once a reader asks for more chunks than `have`, or the rest is to be drained.
  whenWanted(have) {
    if (this.wanted > have || (this.drainRequested && !this.finished()) || this.giveUpWanted || this.stopWanted) {
      return Promise.resolve();
    }
    return new Promise((wake) => this.wantWaiters.push({ have, wake }));
  }

  // Wakes whatever reads the chunks in, to look at its state again.
  wakeProducer() {
    for (const w of this.wantWaiters.splice(0)) w.wake();
  }

  // The rest of the result is read into the result store without staying in memory.
  requestDrain() {
    this.drainRequested = true;
    for (const w of this.wantWaiters.splice(0)) w.wake();
  }

  // The query is given up: its reading ends and its rows go (see MemoryKeeper.gaveUp). One that runs
  // (not paused) is interrupted, wherever it is: it is given up whatever comes after.
  requestGiveUp() {
    this.giveUpWanted = true;
    if (!this.paused && this.conn !== null) {
      this.interrupted = true;
      this.conn.interrupt();
    }
    for (const w of this.wantWaiters.splice(0)) w.wake();
  }

  // The execution's rows are out of memory: they are read back from the result store before use.
  cold() { return this.chunks === null; }

  finished() { return ['SUCCEEDED', 'FAILED', 'CANCELLED'].includes(this.state); }

  // Whoever waits for the end needs every chunk read.
  whenFinished() {
    if (this.finished()) return Promise.resolve();
    this.want(Infinity);
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  finish(state) {
    if (this.finished()) return;
    this.state = state;
    this.completed = new Date();
    this.givenUpAt = null;
    this.giveUpWanted = false;
    for (const w of this.waiters.splice(0)) w();
    for (const w of this.moreWaiters.splice(0)) w();
    for (const w of this.wantWaiters.splice(0)) w.wake();
  }

  // The state a caller is told: a query whose rows are being served has succeeded for its readers
  // until it ends; should it then fail, its state becomes FAILED and the readers' streams are cut.
  reportedState() {
    return this.state === 'RUNNING' && this.servable ? 'SUCCEEDED' : this.state;
  }

  // Resolves once the result holds more than `count` chunks or no more will come.
  whenMore(count) {
    if (this.readBackError !== null) return Promise.reject(this.readBackError);
    if (this.ended() || this.chunkCount() > count) return Promise.resolve();
    this.want(count + 1);
    return new Promise((resolve) => this.moreWaiters.push(resolve));
  }

  // The chunks in memory now (none while the result is drained into the store).
  chunkCount() { return this.chunks === null ? 0 : this.chunks.length; }

  // No more chunks will come: the query has ended, or its chunks are all in.
  // A result read back from the store while it is served is not in until its last chunk is, and one
  // whose read back failed part-way never is: its readers get the failure, not part of the rows.
  ended() { return this.allIn || (this.finished() && this.reload === null && this.readBackError === null); }

  markAllIn() {
    this.allIn = true;
    for (const w of this.moreWaiters.splice(0)) w();
  }

  // Throws the service's answer for reading the results of an execution that did not succeed.
  checkSucceeded() {
    if (this.state !== 'SUCCEEDED') throw invalidRequest(`Query has not yet finished. Current state: ${this.state}`);
  }

  // Waits until the result holds `count` rows (the header row counted) or has ended; one that ended
  // without success is the service's error.
  async whenRows(count) {
    while (this.totalRows() < count && !this.ended()) await this.whenMore(this.chunkCount());
    if (this.finished()) this.checkSucceeded();
  }

  // Resolves once the rows can be served (while the query still runs, or after it ended).
  async whenServable() {
    while (!this.servable && !this.ended()) await this.whenMore(this.chunkCount());
    if (!this.servable) await this.whenFinished();
  }

  addChunk(chunk) {
    this.chunks.push(chunk);
    this.chunkStarts.push(this.rowCount);
    this.rowCount += chunk.rowCount;
    this.bytes += MemoryKeeper.weigh(this, chunk);
    for (const w of this.moreWaiters.splice(0)) w();
  }

  // The rows read so far can be served while the query goes on. A result object is written whole
  // before success is reported, so such a query is never served early.
  startServing() {
    if (this.servable || this.outputLocation) return;
    this.servable = true;
    this.servableAt = new Date();
  }

  // The header row is part of the first page for queries, and for utility statements of DuckDB
  // work groups.
  hasHeaderRow() {
    if (this.columns.length === 0) return false;
    if (this.statementType === 'UTILITY' || this.substatementType === 'EXPLAIN') return this.engine === 'duckdb';
    return this.statementType === 'DML';
  }

  totalRows() { return this.rowCount + (this.hasHeaderRow() ? 1 : 0); }

  // Row i of the result as texts, the header row first when there is one (after makeTexts).
  rowAt(i) {
    if (this.hasHeaderRow()) {
      if (i === 0) return this.columns.map((c) => c.name);
      i -= 1;
    }
    return this.texts.row(i);
  }

  // Row i as the JSON text of its cells, each value an object under `key` and a NULL an empty object:
  // the bytes JSON.stringify gives for the same cells.
  cellsJsonAt(i, key) {
    const values = this.rowAt(i);
    const open = `{"${key}":`;
    let out = '[';
    for (let k = 0; k < values.length; k++) {
      if (k > 0) out += ',';
      const v = values[k];
      out += v === null ? '{}' : open + JSON.stringify(v) + '}';
    }
    return out + ']';
  }

  // Rows start to end - 1 (the header row first when there is one) as the JSON objects of `form`,
  // 'page' ({"Data":[{"VarCharValue":...}]}, separated by commas and newlines) or 'line'
  // ({"data":[{"varCharValue":...}]}, separated by newlines), as a list of texts and byte buffers to
  // be sent one after another. Values come from the rows DuckDB rendered, cut as they are.
  rowsJsonAt(start, end, form) {
    const [rowKey, cellKey, separator] = form === 'page' ? ['Data', 'VarCharValue', ',\n'] : ['data', 'varCharValue', '\n'];
    const shift = this.hasHeaderRow() ? 1 : 0;
    const parts = [];
    let i = start;
    if (end > shift) this.served = true;
    if (shift === 1 && i === 0 && end > 0) {
      parts.push(`{"${rowKey}":${this.cellsJsonAt(0, cellKey)}}`);
      i = 1;
      if (i < end) parts.push(separator);
    }
    if (i < end) {
      const rendered = this.texts.rowsJson(i - shift, end - shift, form);
      if (rendered !== null) {
        parts.push(rendered);
      } else {
        const rows = [];
        for (; i < end; i++) rows.push(`{"${rowKey}":${this.cellsJsonAt(i, cellKey)}}`);
        parts.push(rows.join(separator));
      }
    }
    return parts;
  }

  // Engine 3 work groups are read as texts only, never as Arrow.
  get textOnly() { return this.engine === 'v3'; }

  // Renders rows start to end - 1 (the header row first when there is one) before they are read.
  rowsReady(start, end) {
    const shift = this.hasHeaderRow() ? 1 : 0;
    // How far the reader has come: the query reads ahead of it by as much again.
    if (this.chunks !== null && this.chunkStarts !== null && end > shift) {
      this.want(startOf(this.chunkStarts, end - 1 - shift) + 1);
    }
    return this.texts.ensure(Math.max(0, start - shift), Math.max(0, end - shift));
  }

  // Makes the texts of the values once, however many reads wait for them.
  makeTexts(instance) {
    if (this.textsMade === null) {
      this.textsPending = true;
      const made = this.settingsOf(instance).then((settings) => {
        // The rows may have left memory (a drain, a cool-down) while the settings were read: the
        // texts are then made after they are read back (see servedTexts).
        if (this.cold()) throw new ColdRows();
        return resultTexts(settings, this.engine, this.columns.map((c) => c.duck), this, this.rowsPrefix);
      }).then((texts) => { this.texts = texts; }, (err) => {
        if (err instanceof ColdRows && this.textsMade === made) this.textsMade = null;
        throw err;
      }).finally(() => { this.textsPending = false; });
      this.textsMade = made;
    }
    return this.textsMade;
  }

  // The query engine's settings that the values' texts depend on (its time zone and calendar), taken
  // once when the result is made: texts made later, or again, are those of the result as it was, even
  // when a later statement changed the engine's settings.
  settingsOf(instance) {
    if (this.textSettings === null) this.textSettings = textSettings(instance, this.columns.map((c) => c.duck));
    return this.textSettings;
  }

  columnInfo() {
    return this.columns.map((c) => ({
      CatalogName: 'hive', SchemaName: '', TableName: '', Name: c.name, Label: c.name, Type: c.type,
      Precision: c.precision, Scale: c.scale, Nullable: 'UNKNOWN', CaseSensitive: c.caseSensitive,
    }));
  }
}

// Rows per write of a streamed batch.
const STREAM_WRITE_ROWS = 4096;
// The resident size the service stays under while its clients abandon results, and well under once
// heavy queries have ended (a running query may take more: see lib/policy.js).
const DEFAULT_MEMORY_LIMIT_MB = 1536;
const NEWLINE = Buffer.from('\n');
// Chunks a result becoming an object holds in memory before it goes into the store as it is read.
const AHEAD_CHUNKS = 64;
// readStream's answer for a query given up.
const GIVEN_UP = Symbol('given up');
const outOfEngineMemory = (message) => /^Out of Memory Error\b/.test(message);

class OmbrelService {
  constructor({ keys, region, workgroups, catalogs, pageSize, stateDir, arrowBatchRows, streamLineEndsApart,
    memoryLimitMB, storeLimitMB, policy }) {
    this.keys = keys;
    // What a running query may use and what is kept between requests (lib/policy.js); every engine
    // spills past its part into its own folder under the state directory.
    this.policy = policy || new Policy({ memoryLimitMB, storeLimitMB });
    this.stateDir = stateDir;
    this.spillDir = path.join(stateDir, 'spill');
    fs.rmSync(this.spillDir, { recursive: true, force: true });
    fs.mkdirSync(this.spillDir, { recursive: true });
    configureRenderEngines({ memoryLimit: `${this.policy.kept.renderMB}MB`, tempDir: path.join(this.spillDir, 'render') });
    // Tests only: each piece of a streamed batch is written, then its last line end on its own, so
    // that a reader meets line ends that arrive apart from their rows.
    this.streamLineEndsApart = Boolean(streamLineEndsApart);
    this.region = region;
    this.workgroups = workgroups; // name -> 'duckdb' | 'v3'
    this.extraCatalogs = catalogs || {}; // name -> type
    this.pageSize = pageSize || 50;
    this.executions = new Map();
    this.holds = [];
    this.instance = null;
    this.catalogs = null;
    // Work under way that writes into the state folder (queries, drains, renderings, spools, removals):
    // stop() waits for it.
    this.work = new Set();
    this.stopping = false;
    this.resultStream = new ResultStream(this, { stateDir, batchRows: arrowBatchRows || 65536, invalidRequest });
    // The rendered rows of results, a file per piece; those of an earlier run are gone.
    this.rowsDir = path.join(stateDir, 'result-rows');
    fs.rmSync(this.rowsDir, { recursive: true, force: true });
    fs.mkdirSync(this.rowsDir, { recursive: true });
    // Segments of at most a quarter of the store's size, so that retiring the oldest gives room back.
    this.store = new ResultStore(stateDir, { memoryLimit: `${this.policy.kept.storePoolMB}MB`,
      tempDir: path.join(this.spillDir, 'store'), segmentBytes: Math.min(64 << 20, Math.floor(this.policy.storeLimitBytes / 4)) });
    // How memory is kept: the results in memory, the paused queries of gone clients, the store.
    this.keeper = new MemoryKeeper(this);
  }

  async start() {
    // The query engine as DuckDB sets itself up by default (one thread per core), with the memory the
    // policy gives a running query.
    this.instance = await DuckDBInstance.create(':memory:', { ...ALLOCATOR_SETTINGS,
      temp_directory: path.join(this.spillDir, 'query'), ...this.policy.queryEngineConfig() });
    await this.store.start();
    this.catalogs = new Catalogs(this.instance, this.extraCatalogs, this.pageSize);
    await this.catalogs.start();
    // The first Arrow stream is built on a worker too.
    await this.resultStream.workersReady();
  }

  // The memory settings in effect, for the log at start.
  async describe() {
    const conn = await DuckDBConnection.create(this.instance);
    try {
      const [[threads]] = await (await conn.run("SELECT current_setting('threads')")).getRows();
      return `${this.policy.describe()}; query threads ${threads}`;
    } finally {
      conn.closeSync();
    }
  }

  // Runs `job` (a promise) as work that stop() waits for.
  track(job) {
    const p = Promise.resolve(job).catch(() => {});
    this.work.add(p);
    p.finally(() => this.work.delete(p));
    return job;
  }

  // Ends the service: cancels what runs, ends its drains and store writes at their next piece (their
  // partial results dropped), waits for its renderings, spools and removals, and closes its engines;
  // afterwards nothing is written into the state folder.
  async stop() {
    if (this.stopping) return this.stopped;
    this.stopping = true;
    this.stopped = (async () => {
      this.holds = [];
      this.keeper.stop();
      for (const e of this.executions.values()) {
        if (!e.finished()) {
          e.finish('CANCELLED');
          if (e.release) e.release();
          if (e.conn) e.conn.interrupt();
        }
        MemoryKeeper.stopReload(e);
      }
      this.resultStream.halt();
      // The store's writes end at their next piece, and the jobs waiting for it fail: the work that
      // waits for them ends at once.
      const storeClosed = this.store.close();
      for (let rounds = 0; this.work.size > 0 && rounds < 100; rounds++) await Promise.all([...this.work]);
      await renderEnginesIdle();
      await storeClosed;
      if (this.instance !== null) this.instance.closeSync();
      this.instance = null;
      await closeRenderEngines();
    })();
    return this.stopped;
  }

  // Query-service requests: POSTs naming an operation, and the result stream's GET.
  static claims(method, target, headers) {
    const t = headers['x-nvz-target'];
    if (method === 'POST' && typeof t === 'string' && t.startsWith(TARGET_PREFIX)) return true;
    return (method === 'GET' && /^\/\?(.*&)?QueryExecutionId=/.test(target)) || ResultStream.claims(method, target);
  }

  // Holds executions whose query contains `match` in RUNNING for runMs (a stop ends them).
  addHold(hold) {
    if (typeof hold !== 'object' || hold === null || typeof hold.match !== 'string') {
      throw new Error('a hold is {"match": text, "runMs": number}');
    }
    this.holds.push({ match: hold.match, runMs: Number(hold.runMs || 0) });
  }

  listExecutions() {
    return [...this.executions.values()].map((e) => ({
      QueryExecutionId: e.id, Query: e.query, State: e.state, WorkGroup: e.workgroup, Stopped: e.stopped,
    }));
  }

  // Clears the holds and forgets every execution that nobody reads and that has ended; those still
  // running or read are forgotten as soon as they are neither.
  reset() {
    this.holds = [];
    for (const e of [...this.executions.values()]) {
      // A query waiting for readers that no longer come is ended, so that it can be forgotten.
      if (!e.finished() && (e.paused || e.givenUpAt !== null) && e.readers === 0) {
        e.finish('CANCELLED');
        if (e.conn) e.conn.interrupt();
      }
      if (e.finished() && e.readers === 0) this.forget(e);
      else e.forgetWhenDone = true;
    }
  }

  // Forgets an execution: its id becomes unknown, and its rows go from memory and from disk.
  forget(e) {
    if (this.executions.get(e.id) !== e) return;
    this.executions.delete(e.id);
    this.keeper.unlist(e);
    OmbrelService.unwatchAsker(e);
    const { loading } = e;
    MemoryKeeper.stopReload(e);
    const { texts, textsMade } = e;
    const rendering = e.textsPending || (texts !== null && typeof texts.busy === 'function' && texts.busy());
    if (e.chunks !== null) this.keeper.dropped(e.rowCount);
    e.chunks = null;
    e.texts = null;
    e.textsMade = null;
    this.resultStream.forget(e.id);
    const removeFiles = () => fs.rmSync(e.rowsDir, { recursive: true, force: true });
    // Files still being written go once they are written.
    if (!rendering) removeFiles();
    const settle = Promise.all([e.storing, loading, textsMade].map((p) => (p ? p.catch(() => {}) : null)));
    this.track(settle.then(async () => {
      if (rendering) {
        while (texts !== null && typeof texts.busy === 'function' && texts.busy()) await new Promise((r) => setTimeout(r, 50));
        removeFiles();
      }
      return e.storing || e.stored ? this.store.drop(e.id) : null;
    }));
  }

  // Forgets the executions past the retention limits (oldest first; none that runs or is read).
  retire() {
    // A query given up counts as ended, when it was given up.
    const all = [...this.executions.values()].map((e) => ({ id: e.id, finished: e.finished() || e.givenUpAt !== null,
      readers: e.readers, completedAt: e.completed !== null ? e.completed.getTime() : e.givenUpAt }));
    for (const id of this.policy.retirements(all)) this.forget(this.executions.get(id));
  }

  // Reads a cold execution's rows back from the store as its readers ask for them (again, when the
  // last read back failed part-way).
  async warm(e) {
    OmbrelService.checkKept(e);
    if (!e.cold() && e.readBackError === null) return;
    if (this.executions.get(e.id) !== e) throw invalidRequest(`QueryExecution ${e.id} was not found`);
    this.keeper.warm(e);
  }

  // The error of reading a result retired from the store.
  static checkKept(e) {
    if (e.retired && e.retiredLeft) {
      throw invalidRequest(`QueryExecution ${e.id} is no longer kept: its client went away before reading it ` +
        'whole, and its result was retired while the service\'s memory was past its bound');
    }
    if (e.retired) {
      throw invalidRequest(`QueryExecution ${e.id} is no longer kept: its result was retired from the result ` +
        'store, which holds the most recently read results up to its size (--store-limit)');
    }
  }

  // Paused queries whose clients have gone leave the engine (see MemoryKeeper.checkProducers).
  checkProducers(memoryWanted = false) { this.keeper.checkProducers(memoryWanted); }

  // Runs `read` with the execution marked as read, so that its rows stay in memory meanwhile.
  async reading(e, read) {
    if (this.stopping) throw invalidRequest('The service is stopping.');
    e.readers++;
    e.lastRead = Date.now();
    e.everRead = true;
    e.left = false;
    this.keeper.resume(e);
    try {
      // A result being drained into the store is read from there once it is in and its query ended.
      if (e.draining) {
        await e.draining;
        // Unless the drain let the result be (its client came back), its rows are in the store once
        // its query has ended.
        if (e.chunks === null) await e.whenFinished();
      }
      return await read();
    } finally {
      e.readers--;
      e.lastRead = Date.now();
      if (e.readers === 0 && e.forgetWhenDone && e.finished()) this.forget(e);
      else this.keeper.touch(e);
      if (e.readers === 0 && e.paused) this.checkProducers();
    }
  }

  async handle(req, res, target, headerPairs, body) {
    const send = (status, value, extra = {}) => {
      // A failure after the answer started can only end it.
      if (res.headersSent) {
        res.destroy();
        return;
      }
      const body = value instanceof JsonText ? value : new JsonText(JSON.stringify(value));
      res.writeHead(status, { 'content-type': 'application/x-nvz-json-1.1', 'content-length': body.byteLength,
        'x-nvzn-requestid': crypto.randomUUID(), ...extra });
      writePieces(res, body.parts);
      res.end();
    };
    try {
      verifyRequest({ method: req.method, target, headerPairs, body, keys: this.keys, region: this.region,
        service: SIGNING_NAME });
      if (ResultStream.claims(req.method, target)) {
        this.watchAsker(ResultStream.idOf(target), req);
        await this.resultStream.handle(req, res, target);
        return;
      }
      if (req.method === 'GET') {
        await this.stream(res, OmbrelService.queryParameters(target));
        return;
      }
      let input;
      try {
        input = body.length ? JSON.parse(body.toString('utf8')) : {};
      } catch (e) {
        throw new ServiceError(400, 'SerializationException', 'The request body is not valid JSON.');
      }
      const operation = String(req.headers['x-nvz-target']).slice(TARGET_PREFIX.length);
      const handler = {
        GetWorkGroup: () => this.getWorkGroup(input),
        StartQueryExecution: () => this.startQuery(input),
        GetQueryExecution: () => this.getQueryExecution(input),
        StopQueryExecution: () => this.stopQuery(input),
        GetQueryResults: () => this.getQueryResults(input),
        ListDataCatalogs: () => this.catalogs.listDataCatalogs(input),
        ListDatabases: () => this.catalogs.listDatabases(input),
        ListTableMetadata: () => this.catalogs.listTableMetadata(input),
        GetTableMetadata: () => this.catalogs.getTableMetadata(input),
      }[operation];
      if (!handler) throw new ServiceError(400, 'UnknownOperationException', `Unknown operation ${operation}.`);
      const answer = await handler();
      if (operation === 'StartQueryExecution') this.watchAsker(answer.QueryExecutionId, req);
      else if (operation === 'GetQueryExecution' || operation === 'GetQueryResults') {
        this.watchAsker(input.QueryExecutionId, req);
      }
      send(200, answer);
    } catch (e) {
      if (e instanceof SignatureError) {
        send(403, { __type: e.type, message: e.message });
      } else if (e instanceof ServiceError || (e.status && e.type)) {
        send(e.status, { __type: e.type, message: e.message });
      } else {
        send(500, { __type: 'InternalServerException', message: String(e.message || e) });
      }
    }
  }

  // A client asks about its query, reads its pages or its stream, on a connection it keeps open (a
  // kept HTTP/1.1 connection, an HTTP/2 session): should its end close that connection before the
  // client asks again, the client's program has most likely ended (a program that is killed or exits
  // closes its connections at once), and its query need not wait out the gap between its asks to be
  // taken as left (see Policy.live), nor its result be kept for it past the retire gate (see
  // MemoryKeeper.pendingDrains). The service's own close of an idle connection is no such sign. A
  // client that asks again after all is there again (its query, should it have been given up, runs
  // again for it); from then on a close of its connection is no longer taken as its going.
  watchAsker(id, req) {
    const e = this.executions.get(id);
    if (e === undefined || !e.askerTrusted) return;
    // The connection: a kept HTTP/1.1 socket, which its client ends or resets; or an HTTP/2 session,
    // closed by anything but the service's own idle close (see watchSessions) once its client ends
    // it or has gone.
    let connection;
    let watch;
    if (req.httpVersionMajor === 2 && req.stream && req.stream.session) {
      connection = req.stream.session;
      watch = (gone) => connection.once('close', () => { if (!connection.closedIdle) gone(); });
    } else if (req.httpVersion === '1.1' && req.socket && !/\bclose\b/i.test(String(req.headers.connection || ''))) {
      connection = req.socket;
      watch = (gone) => {
        connection.once('end', gone);
        connection.once('error', (err) => { if (err.code === 'ECONNRESET') gone(); });
      };
    } else {
      // A connection closed after its answer says nothing of the client; nor then does the last one.
      OmbrelService.unwatchAsker(e);
      return;
    }
    if (e.askedOn !== connection) OmbrelService.unwatchAsker(e);
    e.askedOn = connection;
    if (connection.askers === undefined) {
      connection.askers = new Set();
      watch(() => {
        const askers = connection.askers;
        connection.askers = new Set();
        for (const x of askers) {
          if (x.askedOn !== connection) continue;
          x.askedOn = null;
          x.askerGone = true;
        }
        if (askers.size > 0 && !this.stopping) {
          this.checkProducers();
          this.keeper.coolDown();
        }
      });
    }
    connection.askers.add(e);
  }

  // An execution's connection no longer holds it (it was asked about elsewhere, or is forgotten): a
  // connection kept for hours would otherwise hold every execution it ever asked about.
  static unwatchAsker(e) {
    if (e.askedOn !== null && e.askedOn.askers !== undefined) e.askedOn.askers.delete(e);
    e.askedOn = null;
  }

  // The parameters of a request's query string; the service refuses a request that repeats one.
  static queryParameters(target) {
    const params = new URLSearchParams(target.slice(target.indexOf('?') + 1));
    const seen = new Set();
    for (const name of params.keys()) {
      if (seen.has(name)) throw invalidRequest(`The query parameter ${name} is given more than once.`);
      seen.add(name);
    }
    return params;
  }

  engineOf(name) {
    const wg = name === undefined || name === '' ? 'primary' : name;
    if (!Object.prototype.hasOwnProperty.call(this.workgroups, wg)) {
      throw invalidRequest(`WorkGroup ${wg} is not found.`);
    }
    return [wg, this.workgroups[wg]];
  }

  getWorkGroup(input) {
    if (typeof input.WorkGroup !== 'string') throw invalidRequest('WorkGroup is required.');
    const [name, engine] = this.engineOf(input.WorkGroup);
    const version = engine === 'v3' ? 'Ombrel engine version 3' : 'DuckDB';
    return {
      WorkGroup: {
        Name: name, State: 'ENABLED',
        Configuration: {
          EngineVersion: { SelectedEngineVersion: version, EffectiveEngineVersion: version },
          ManagedQueryResultsConfiguration: { Enabled: true },
        },
      },
    };
  }

  execution(input) {
    const e = this.executions.get(input.QueryExecutionId);
    if (!e) throw invalidRequest(`QueryExecution ${input.QueryExecutionId} was not found`);
    return e;
  }

  startQuery(input) {
    if (typeof input.QueryString !== 'string' || input.QueryString === '') {
      throw invalidRequest('QueryString is required.');
    }
    const [wg, engine] = this.engineOf(input.WorkGroup);
    const params = Array.isArray(input.ExecutionParameters) ? input.ExecutionParameters.map(String) : [];
    const sql = bindParameters(input.QueryString, params, engine, invalidRequest);
    const e = new Execution(crypto.randomUUID(), input.QueryString, wg, engine, this.rowsDir);
    if (this.stopping) throw invalidRequest('The service is stopping.');
    this.retire();
    this.executions.set(e.id, e);
    // Its client is there as it submits: it asks about the query a moment later.
    e.lastRead = Date.now();
    e.onWanted = () => this.keeper.resume(e);
    let use;
    try {
      use = this.catalogs.useStatement(input.QueryExecutionContext);
    } catch (err) {
      use = null;
      e.error = { ErrorCategory: 2, ErrorType: 1006, ErrorMessage: String(err.message) };
      e.finish('FAILED');
    }
    setImmediate(() => this.track(this.run(e, sql, use)));
    return { QueryExecutionId: e.id };
  }

  // Runs the query of `e` (again after a memory restart, `attempt`, or after it was given up: its
  // columns and reported state stay as its first run made them).
  async run(e, sql, use, attempt = 0) {
    if (e.finished()) return;
    const first = attempt === 0 && e.runs === 1;
    // Queued a moment while results left by clients that have gone drain, should memory be past its
    // gate (see MemoryKeeper.roomToStart).
    if (first) await this.keeper.roomToStart(e);
    if (e.finished()) return;
    e.state = 'RUNNING';
    e.sql = sql;
    e.use = use;
    const hold = first ? this.holds.find((h) => e.query.includes(h.match)) : undefined;
    if (hold) {
      await new Promise((resolve) => {
        const timer = hold.runMs > 0 ? setTimeout(resolve, hold.runMs) : null;
        e.release = () => { if (timer) clearTimeout(timer); resolve(); };
      });
      if (e.finished()) return;
    }
    // By default every query starts at once; under an explicit bound, after the one started before it
    // serves its first rows or ends (see Policy.startWaitMs).
    if (this.policy.startWaitMs() > 0 && first) await this.turn(e);
    if (e.finished()) return;
    let conn;
    let select = null;
    let rowsCame = false;
    let again = false;
    let givenUp = false;
    const known = e.columns.length > 0 ? e.columns : null;
    let othersThen = 0; // queries beside it when its stream failed
    try {
      conn = await DuckDBConnection.create(this.instance);
      e.conn = conn;
      if (use) await conn.run(use);
      const listing = e.engine === 'v3' ? engine3ShowTables(sql) : null;
      if (listing !== null) sql = listing;
      // A query is streamed, its chunks kept as they come so that they can be served at once; any
      // other statement runs whole.
      select = e.statementType === 'DML' && e.substatementType === 'SELECT'
        ? await OmbrelService.selectStatement(conn, sql) : null;
      e.restartable = select !== null;
      // From here its query may be given up should its client go (see MemoryKeeper.checkProducers).
      if (e.restartable) this.keeper.checkProducers();
      const result = select ? await select.stream() : await conn.run(sql);
      if (e.finished()) return;
      const n = result.columnCount;
      if (known !== null && known.length !== n) throw new Error('The query gave other columns when it ran again.');
      for (let i = 0; i < n && known === null; i++) {
        const duck = result.columnType(i).toString();
        const [precision, scale] = precisionOf(result.columnType(i), duck);
        e.columns.push({ name: result.columnName(i), type: e.engine === 'v3' ? engine3TypeName(duck) : duck, duck,
          precision, scale, caseSensitive: /^VARCHAR/i.test(duck) });
      }
      // A write with RETURNING answers with its rows, as a query does.
      if (e.statementType === 'DML' && e.substatementType !== 'SELECT' &&
          result.returnType !== ResultReturnType.QUERY_RESULT) {
        e.countOnly = true;
        e.updateCount = Number(result.rowsChanged);
        e.columns = [];
      } else if (e.statementType === 'DDL') {
        e.columns = [];
      } else if (select) {
        const read = await this.readStream(e, result);
        // Given up while paused, or interrupted while it ran for a client that had gone.
        if (read === GIVEN_UP || (e.interrupted && !e.finished())) {
          givenUp = true;
          return;
        }
        if (!read) {
          if (e.finished()) return;
          rowsCame = MemoryKeeper.rowsServed(e);
          othersThen = this.othersRunning(e);
          // The streamed query failed part-way. The stream does not say why; the query run again gives
          // its error. Should it pass this time, a failure all the same once rows were served (they
          // are cut); before any row came, it failed for the memory other queries held then, and the
          // result run whole stands.
          e.chunks = [];
          e.chunkStarts = [];
          e.rowCount = 0;
          const whole = await conn.run(sql);
          if (rowsCame) throw new Error('The query failed while its result was read.');
          if (e.finished()) return;
          for (let c = 0; c < whole.chunkCount; c++) {
            const chunk = whole.getChunk(c);
            if (chunk.rowCount > 0) e.addChunk(chunk);
          }
        }
      } else {
        for (let c = 0; c < result.chunkCount; c++) {
          const chunk = result.getChunk(c);
          if (chunk.rowCount > 0) e.addChunk(chunk);
        }
      }
      e.markAllIn();
      await e.settingsOf(this.instance);
      if (e.finished()) return;
      // No text is made for the query's success: each route makes only what it reads, when it first
      // reads it, so that an Arrow reader never waits for texts that it does not send. Engine 3 work
      // groups are read as text, so their first rows start rendering now (a streamed query's began
      // with its first chunks), while the reader learns that the query succeeded; a work group that
      // writes a result object reads none.
      e.finish('SUCCEEDED');
      // A work group's result object may still be written: the result is kept once it is.
      if (e.finished()) this.keeper.keep(e);
      else e.whenFinished().then(() => { if (e.state === 'SUCCEEDED') this.keeper.keep(e); });
      if (e.engine === 'v3' && e.columns.length > 0 && !e.outputLocation) e.makeTexts(this.instance).catch(() => {});
    } catch (err) {
      if (e.finished()) return;
      // Interrupted for a client that had gone: not a failure.
      if (e.interrupted) {
        givenUp = true;
        return;
      }
      const message = String(err.message || err);
      // A single query (which writes nothing) of which nothing was kept or served yet starts again from
      // the beginning when other queries held the engine's memory it lacked. Statements that write, or
      // several statements of which the first may have been committed, are never run twice; a query
      // that alone ran out of memory fails at once, saying what to change.
      const memory = outOfEngineMemory(message);
      const others = Math.max(othersThen, this.othersRunning(e));
      again = select !== null && memory && !rowsCame && !MemoryKeeper.rowsServed(e) && !this.stopping &&
        this.policy.restart(attempt, others) && !e.stored && e.storing === null && e.draining === null;
      if (again) return;
      const userError = /^(Parser|Binder|Catalog) Error/.test(message);
      e.error = { ErrorCategory: userError ? 2 : 1, ErrorType: userError ? 1006 : 1000,
        ErrorMessage: memory ? this.policy.outOfMemory(message) : message };
      e.finish('FAILED');
    } finally {
      e.conn = null;
      if (conn) conn.closeSync();
      if (givenUp) this.keeper.gaveUp(e);
      if (e.forgetWhenDone && e.finished() && e.readers === 0) this.forget(e);
      if (again) {
        // No row went to a reader (see above): the query starts afresh, as if it had not yet run; one
        // run again after it was given up keeps the columns and the state its clients were told.
        if (e.runs === 1) {
          e.columns = [];
          e.servable = false;
          e.servableAt = null;
        }
        e.chunks = [];
        e.chunkStarts = [];
        e.rowCount = 0;
        e.bytes = 0;
        // Paused queries that nobody reads hold the engine's memory the query needs: they go to the store.
        this.checkProducers(true);
        setTimeout(() => this.track(this.run(e, sql, use, attempt + 1)), this.policy.restartDelayMs(attempt));
      }
    }
  }

  // Resolves once the query started before `e` serves its first rows, has ended, or has run for the
  // policy's wait; `e` then holds the turn until the same happens to it.
  async turn(e) {
    const before = this.lastStart || Promise.resolve();
    let done;
    this.lastStart = new Promise((resolve) => { done = resolve; });
    await before;
    const timer = setTimeout(done, this.policy.startWaitMs());
    timer.unref();
    e.whenServable().catch(() => {}).finally(() => {
      clearTimeout(timer);
      done();
    });
  }

  // The queries other than `e` that hold the query engine now.
  othersRunning(e) {
    let n = 0;
    for (const x of this.executions.values()) if (x !== e && x.conn !== null) n++;
    return n;
  }

  // A prepared statement of `sql` when DuckDB reads it as one query; null for anything else (several
  // statements, or one that does not parse here, which then runs whole and reports its own error).
  // Only a single statement is prepared: preparing the last of several would run those before it.
  static async selectStatement(conn, sql) {
    let prepared;
    try {
      const statements = await conn.extractStatements(sql);
      if (statements.count !== 1) return null;
      prepared = await statements.prepare(0);
    } catch (err) {
      return null;
    }
    if (prepared.statementType === StatementType.SELECT) return prepared;
    prepared.destroySync();
    return null;
  }

  // Reads a streamed result's chunks into the execution as they come, serving them from the first.
  // False when the query was stopped or failed part-way: the stream then ends early without an error
  // of its own, and only the result's return type tells a failure from the end. GIVEN_UP when the
  // query, paused for a client that has gone, was given up.
  async readStream(e, result) {
    for (;;) {
      if (e.interrupted && !e.finished()) return GIVEN_UP;
      // Beyond what its readers asked for and a window ahead, the query waits: a result that nobody
      // reads is not read into memory. A result object needs every row, and so does a drain.
      // Once paused, it reads on only when its readers have taken half the window: a reader of pages
      // asks for a chunk every page or two, and a query woken for each would run beside the serving
      // thread all along, its engine's threads taken up and put down at every page.
      for (let ahead; !e.finished() && !e.outputLocation && e.servable && !e.drainRequested &&
          e.chunks.length >= e.wanted + (ahead = this.policy.aheadChunks(e));) {
        e.paused = true;
        this.keeper.checkProducers();
        await e.whenWanted(e.chunks.length - MemoryKeeper.resumeAt(ahead));
        e.paused = false;
        if (e.giveUpWanted && !e.finished()) {
          // A client that came meanwhile reads on, as before.
          if (!e.interrupted && (e.readers > 0 || this.policy.live(e) || MemoryKeeper.rowsServed(e))) e.giveUpWanted = false;
          else return GIVEN_UP;
        }
      }
      if (e.finished()) return false;
      if (e.drainRequested) {
        const drained = await this.keeper.drainRest(e, result, () => result.returnType !== ResultReturnType.INVALID);
        if (e.interrupted && !e.finished()) return GIVEN_UP;
        if (drained !== null) return drained;
      }
      const chunk = await result.fetchChunk();
      if (e.finished()) return false;
      if (!chunk || chunk.rowCount === 0) break;
      if (!e.servable) {
        e.startServing();
        // Engine 3 work groups are read as text: their first rows start rendering now.
        if (e.servable && e.engine === 'v3') e.makeTexts(this.instance).catch(() => {});
      }
      e.addChunk(chunk);
      // A large result that becomes an object goes into the result store as it is read, and the
      // object is written from there: it is never whole in memory.
      if (e.outputLocation && !e.undrainable && !e.drainRequested && e.chunks.length >= AHEAD_CHUNKS) e.requestDrain();
    }
    return result.returnType !== ResultReturnType.INVALID;
  }

  getQueryExecution(input) {
    const e = this.execution(input);
    // A client that asks about its query is there (and a query given up runs again for it).
    const now = Date.now();
    if (e.awaited) e.askGap = now - e.lastRead;
    if (!e.left) e.lastRead = Math.max(e.lastRead, now);
    this.keeper.resume(e);
    const status = { State: e.reportedState(), SubmissionDateTime: e.submitted.getTime() / 1000 };
    // A client told that its query has not yet succeeded asks again, its waits growing: it is there
    // until then (see Policy.live).
    e.awaited = status.State === 'QUEUED' || status.State === 'RUNNING';
    const completed = e.completed || (status.State === 'SUCCEEDED' ? e.servableAt : null);
    if (completed) status.CompletionDateTime = completed.getTime() / 1000;
    if (e.error) {
      status.StateChangeReason = e.error.ErrorMessage;
      status.OmbrelError = e.error;
    }
    const version = e.engine === 'v3' ? 'Ombrel engine version 3' : 'DuckDB';
    return {
      QueryExecution: {
        QueryExecutionId: e.id, Query: e.query, StatementType: e.statementType,
        SubstatementType: e.substatementType, WorkGroup: e.workgroup, Status: status,
        ResultConfiguration: {},
        EngineVersion: { SelectedEngineVersion: version, EffectiveEngineVersion: version },
      },
    };
  }

  stopQuery(input) {
    const e = this.execution(input);
    e.stopped = true;
    // A query whose rows are served has succeeded for its callers: stopping it then changes nothing.
    if (!e.finished() && !e.servable) {
      e.finish('CANCELLED');
      if (e.release) e.release();
      if (e.conn) e.conn.interrupt();
    }
    return {};
  }

  // Waits for the end of an execution; results of one that did not succeed are an error.
  async finishedExecution(id) {
    const e = this.execution({ QueryExecutionId: id });
    await e.whenFinished();
    e.checkSucceeded();
    return e;
  }

  // Waits until an execution's rows can be served, which a streamed query allows while it still runs.
  async servableExecution(id) {
    const e = this.execution({ QueryExecutionId: id });
    OmbrelService.checkKept(e);
    await e.whenServable();
    if (e.finished()) e.checkSucceeded();
    return e;
  }

  // Begins the texts of an execution whose rows can be served, for the routes that send texts; its
  // rows are read back first when they left memory and the texts still need them.
  async servedTexts(e) {
    for (let tries = 0; ; tries++) {
      if (!MemoryKeeper.textsComplete(e)) await this.warm(e);
      try {
        await e.makeTexts(this.instance);
        return e;
      } catch (err) {
        if (!(err instanceof ColdRows) || tries >= 3) throw err;
      }
    }
  }

  // The rows of a page or batch: [offset, end, next token or null]. A query still running is waited
  // for until it holds a row past them (or ends), so that the token is the one of the whole result.
  static async range(e, nextToken, maxResults) {
    let offset = 0;
    let m = null;
    if (nextToken !== undefined && nextToken !== null) {
      m = /^tok-(\d+)$/.exec(String(nextToken));
      if (!m) throw invalidRequest('The NextToken is not valid.');
      offset = Number(m[1]);
    }
    await e.whenRows(offset + maxResults + 1);
    if (m && offset > e.totalRows()) throw invalidRequest('The NextToken is not valid.');
    const end = Math.min(e.totalRows(), offset + maxResults);
    return [offset, end, end < e.totalRows() ? `tok-${end}` : null];
  }

  async getQueryResults(input) {
    const max = input.MaxResults === undefined ? 1000 : Number(input.MaxResults);
    if (!Number.isInteger(max) || max < 1 || max > 1000) {
      throw invalidRequest('MaxResults must be between 1 and 1000.');
    }
    const e = await this.servableExecution(input.QueryExecutionId);
    return this.reading(e, () => this.page(e, input, max));
  }

  async page(e, input, max) {
    await this.servedTexts(e);
    const [offset, end, token] = await OmbrelService.range(e, input.NextToken, max);
    await e.rowsReady(offset, end);
    // Written as text: the page is JSON.stringify's bytes of
    // { UpdateCount, ResultSet: { Rows: [{ Data: cells }...], ResultSetMetadata }, NextToken }.
    let tail = `],"ResultSetMetadata":${JSON.stringify({ ColumnInfo: e.columnInfo() })}}`;
    if (token) tail += `,"NextToken":${JSON.stringify(token)}`;
    const parts = [`{"UpdateCount":${JSON.stringify(e.updateCount)},"ResultSet":{"Rows":[`,
      ...e.rowsJsonAt(offset, end, 'page'), tail + '}'];
    return new JsonText(parts);
  }

  // One batch of newline-delimited JSON: the metadata line, the rows, then the next token if any;
  // lines are written as they are made, with back-pressure.
  async stream(res, params) {
    const max = Number(params.get('MaxResults') || 10000);
    if (!Number.isInteger(max) || max < 1) throw invalidRequest('MaxResults must be a positive number.');
    const e = await this.servableExecution(params.get('QueryExecutionId'));
    await this.reading(e, () => this.batch(res, e, params, max));
  }

  async batch(res, e, params, max) {
    // A client that went away takes nothing more: the batch stops, and with it the query's reading.
    // Its going is watched from the start: an HTTP/2 answer has no "destroyed", and a write to a
    // closed stream only returns false, after the "close" a later listener would wait for in vain
    // (holding the result as read, its query paused in the engine, for good).
    let gone = clientGone(res);
    const waits = [];
    let ended = false;
    res.once('close', () => {
      gone = true;
      // Gone in the middle of the answer: the client is not there for the result any more.
      if (!ended) e.left = true;
      for (const w of waits.splice(0)) w();
    });
    await this.servedTexts(e);
    const [offset, end, token] = await OmbrelService.range(e,
      params.has('NextToken') ? params.get('NextToken') : undefined, max);
    if (gone || clientGone(res)) return;
    res.writeHead(200, { 'content-type': 'application/x-ndjson', 'x-nvzn-ombrel-update-count': String(e.updateCount) });
    // Everything is written as bytes: texts are made bytes here, once.
    const bytes = (p) => (typeof p === 'string' ? Buffer.from(p) : p);
    const write = (chunk) => {
      if (gone || clientGone(res) || res.write(bytes(chunk))) return Promise.resolve();
      return new Promise((r) => {
        if (gone || clientGone(res)) {
          r();
          return;
        }
        res.once('drain', r);
        waits.push(r);
      });
    };
    await write(JSON.stringify({ columnInfo: e.columnInfo() }) + '\n');
    // Written some thousand rows at a time, as cut from the rendered rows, and never more than one
    // rendered piece at a time: each is sent as soon as it is rendered, while the next ones render.
    const shift = e.hasHeaderRow() ? 1 : 0;
    for (let i = offset, last; i < end; i = last) {
      if (gone || clientGone(res) || this.stopping) {
        e.left = true;
        return;
      }
      last = Math.min(end, i + STREAM_WRITE_ROWS);
      const row = Math.max(i, shift) - shift;
      if (last > shift) {
        await e.rowsReady(row + shift, row + shift + 1);
        last = Math.max(i + 1, e.texts.runEnd(row, last - shift) + shift);
      }
      await e.rowsReady(i, last);
      // Rows rendered as lines are sent as DuckDB wrote them, line ends and all.
      const lines = !this.streamLineEndsApart && i >= shift ? e.texts.lines(i - shift, last - shift) : null;
      if (lines !== null) {
        await write(lines);
        continue;
      }
      const parts = e.rowsJsonAt(i, last, 'line');
      if (this.streamLineEndsApart) {
        for (const part of parts) res.write(bytes(part));
        await write(NEWLINE);
      } else {
        await write(Buffer.concat([...parts.map(bytes), NEWLINE]));
      }
    }
    ended = true;
    res.end(Buffer.from(token ? token + '\n' : ''));
  }
}

// Whether the client of an HTTP/1.1 or HTTP/2 answer has gone.
function clientGone(res) {
  if (res.stream) return res.stream.destroyed || res.stream.closed;
  return res.destroyed === true;
}

// An HTTP/2 connection that has carried nothing for this long is closed: a session whose end was never
// seen (see peerGone) still holds its answers, and with them the results and their queries' memory. A
// client whose connection was closed so opens another one.
const H2_IDLE_MS = 60000;
// How often the connections under the sessions are looked at for a peer that has gone.
const H2_PROBE_MS = 1000;
const NO_BYTES = Buffer.alloc(0);

// Whether the peer of `session` has reset or closed its connection. A TLS session whose writes wait
// for the socket (its client reads slower than the answers come) stops reading the socket, and then
// never learns that the client went away: its answers wait for good. The kernel knows, and a write of
// no bytes asks it: it sends nothing, and fails only on a connection the peer has reset or closed (not
// on one it only half-closed).
function peerGone(session) {
  const socket = session.socket;
  const fd = socket && socket._handle ? socket._handle.fd : undefined;
  if (!Number.isInteger(fd) || fd < 0) return false;
  try {
    fs.writeSync(fd, NO_BYTES);
    return false;
  } catch (err) {
    return err.code === 'EPIPE' || err.code === 'ECONNRESET' || err.code === 'ENOTCONN';
  }
}

// Closes the HTTP/2 sessions of `server` that carry nothing for `idleMs`, and those whose peer has gone
// (looked at every `probeMs`).
function watchSessions(server, { idleMs = H2_IDLE_MS, probeMs = H2_PROBE_MS } = {}) {
  const sessions = new Set();
  let timer = null;
  const probe = () => {
    for (const session of sessions) if (!session.destroyed && peerGone(session)) session.destroy();
  };
  server.on('session', (session) => {
    session.setTimeout(idleMs, () => {
      // Closed for being idle, not by its client (see OmbrelService.watchAsker).
      session.closedIdle = true;
      session.destroy();
    });
    sessions.add(session);
    session.once('close', () => {
      sessions.delete(session);
      if (sessions.size === 0 && timer !== null) {
        clearInterval(timer);
        timer = null;
      }
    });
    if (timer === null) {
      timer = setInterval(probe, probeMs);
      timer.unref();
    }
  });
}

module.exports = { OmbrelService, classify, engine3ShowTables, watchSessions, DEFAULT_MEMORY_LIMIT_MB };
