'use strict';
// The results of finished executions, kept on disk: DuckDB database files ("segments") in the folder
// "DIR/result-store", attached to one small engine, each holding a table per result appended from its
// own chunks and read back as chunks of the same types and rows in the same order. Results go into
// the newest segment until it passes SEGMENT_BYTES, then a new one begins. A result that is not being
// read is dropped from memory once it is here (see OmbrelService.coolDown), and read back when a route
// needs its rows again. A segment whose results are all forgotten or retired is detached and its file
// deleted, which gives its space back (a table dropped inside a database file leaves the file as large
// as before); the store retires whole segments, the oldest first (see Policy.storeRetirements).
const fs = require('fs');
const path = require('path');
const { DuckDBInstance, DuckDBConnection } = require('@duckdb/node-api');
const { ALLOCATOR_SETTINGS } = require('./texts');

// Chunks appended between two turns of the event loop: the appender runs on the serving thread.
const APPEND_RUN = 4;
// Chunks staged in memory before they are moved into the result's file by one statement (which
// commits on DuckDB's own threads).
const STAGE_CHUNKS = 64;
// A segment takes new results until its file is this large.
const SEGMENT_BYTES = 64 << 20;
// The buffer pool's limit unless the service gives one (past it, DuckDB spills into its temporary
// folder), and the limit it is lowered to for a moment after each write.
const POOL_LIMIT = '128MB';
const SHRUNK_LIMIT = '16MB';
const SHRINK_MS = 500;
const STAGING = 'staged_result';

class ResultStore {
  constructor(stateDir, { memoryLimit = POOL_LIMIT, tempDir = null, segmentBytes = SEGMENT_BYTES } = {}) {
    this.dir = path.join(stateDir, 'result-store');
    // Files written for a moment (result objects on their way into the object store).
    this.scratchDir = path.join(stateDir, 'scratch');
    this.instance = null;
    this.memoryLimit = memoryLimit;
    this.tempDir = tempDir;
    this.segmentBytes = segmentBytes;
    this.segments = []; // { n, name, file, results: Set of ids, bytes }, oldest first; the last is written
    this.where = new Map(); // id -> its segment
    this.made = 0;
    this.closed = false;
  }

  async start() {
    // Results of an earlier run are gone.
    for (const d of [this.dir, this.scratchDir]) {
      fs.rmSync(d, { recursive: true, force: true });
      fs.mkdirSync(d, { recursive: true });
    }
    // One thread; the buffer pool is emptied after every write (see shrink), so that the files hold
    // the results, not memory.
    const config = { threads: '1', memory_limit: this.memoryLimit, preserve_insertion_order: 'true',
      ...ALLOCATOR_SETTINGS };
    if (this.tempDir !== null) config.temp_directory = this.tempDir;
    this.instance = await DuckDBInstance.create(':memory:', config);
    this.queue = Promise.resolve();
    this.shrunk = 0;
  }

  // Runs store operations one at a time: shrinking the pool must not meet another one's write.
  serial(job) {
    const run = this.queue.then(() => {
      if (this.closed) throw new Error('the result store is closed');
      return job();
    });
    this.queue = run.catch(() => {});
    return run;
  }

  // Waits for every operation begun, then closes the engine: nothing is written afterwards.
  async close() {
    if (this.instance === null) return;
    await this.queue;
    this.closed = true;
    this.instance.closeSync();
    this.instance = null;
  }

  // DuckDB keeps the blocks it wrote in its buffer pool up to its memory limit; lowering the limit
  // for a moment gives them back.
  async shrink(conn) {
    try {
      await conn.run(`SET memory_limit = '${SHRUNK_LIMIT}'`);
    } catch (e) {
      // Blocks still in use: they go back with a later write.
    }
    await conn.run(`SET memory_limit = '${this.memoryLimit}'`);
  }

  static key(id) { return String(id).replace(/[^0-9A-Za-z]/g, ''); }

  table(id) {
    const segment = this.where.get(id);
    if (segment === undefined) throw new Error(`the result store holds no result of ${id}`);
    return `"${segment.name}".main."r_${ResultStore.key(id)}"`;
  }

  has(id) { return this.where.has(id); }

  // The bytes the store's files take on disk.
  totalBytes() { return this.segments.reduce((n, s) => n + s.bytes, 0); }

  // The segments, oldest first, as the policy weighs them: { n, bytes, ids, current }.
  view() {
    return this.segments.map((s, i) => ({ n: s.n, bytes: s.bytes, ids: [...s.results], current: i === this.segments.length - 1 }));
  }

  // The segment new results go into: the newest, or a new one once it is full.
  async current(conn) {
    const last = this.segments[this.segments.length - 1];
    if (last !== undefined && !last.sealed && last.bytes < this.segmentBytes) return last;
    const n = ++this.made;
    const segment = { n, name: `segment_${n}`, file: path.join(this.dir, `segment-${n}.duckdb`), results: new Set(),
      bytes: 0, sealed: false };
    await conn.run(`ATTACH '${segment.file.replaceAll("'", "''")}' AS "${segment.name}"`);
    this.segments.push(segment);
    // The one before is written no more: it goes once its results have all gone.
    if (last !== undefined && last.results.size === 0) await this.removeSegment(conn, last);
    return segment;
  }

  // Writes an execution's chunks as the result of its id.
  save(id, types, chunks) { return this.serial(() => this.write(id, types, chunks)); }

  // Writes the chunks that `begin()` gives once the store's turn comes, then every chunk that `next()`
  // gives until it gives null, as the result of `id`: a result read from its query straight into the
  // store, each chunk appended and let go. Should begin() give null instead, nothing is written and
  // the promise resolves to false.
  saveStream(id, types, begin, next) {
    return this.serial(() => {
      const chunks = begin();
      return chunks === null ? false : this.write(id, types, chunks, next);
    });
  }

  // The chunks go into a temporary table first (the appender works on this thread, and a temporary
  // table's commit writes nothing), and are moved from it into the result's table by a statement every
  // STAGE_CHUNKS chunks, which commits on DuckDB's own threads.
  async write(id, types, chunks, next = null) {
    const conn = await DuckDBConnection.create(this.instance);
    const columns = types.map((t, k) => `c${k} ${t}`).join(', ');
    let segment = null;
    try {
      segment = await this.current(conn);
      const table = `"${segment.name}".main."r_${ResultStore.key(id)}"`;
      segment.results.add(id);
      this.where.set(id, segment);
      let appender = null;
      let staged = 0;
      let made = false;
      // The table is made by its first rows' statement: a small result costs one commit.
      const move = async () => {
        appender.flushSync();
        appender.closeSync();
        appender = null;
        await conn.run(made ? `INSERT INTO ${table} SELECT * FROM temp.main.${STAGING}`
          : `CREATE OR REPLACE TABLE ${table} AS SELECT * FROM temp.main.${STAGING}`);
        made = true;
      };
      const append = async (chunk, yieldTurn) => {
        if (appender === null) {
          await conn.run(`CREATE OR REPLACE TEMP TABLE ${STAGING} (${columns})`);
          appender = await conn.createAppender(STAGING, 'main', 'temp');
          staged = 0;
        }
        appender.appendDataChunk(chunk);
        staged++;
        if (staged % APPEND_RUN === 0) {
          appender.flushSync();
          if (yieldTurn) await new Promise((resolve) => setImmediate(resolve));
        }
        if (staged >= STAGE_CHUNKS) await move();
      };
      try {
        for (const chunk of chunks) await append(chunk, true);
        // Fetching the next chunk is itself a wait: no turn of the loop is needed between them.
        if (next !== null) for (let chunk = await next(); chunk !== null; chunk = await next()) await append(chunk, false);
        if (appender !== null) await move();
        if (!made) await conn.run(`CREATE OR REPLACE TABLE ${table} (${columns})`);
      } finally {
        if (appender !== null) appender.closeSync();
      }
    } catch (e) {
      if (segment !== null && this.where.get(id) === segment) await this.removeResult(conn, id).catch(() => {});
      throw e;
    } finally {
      await conn.run(`DROP TABLE IF EXISTS temp.main.${STAGING}`).catch(() => {});
      if (segment !== null) segment.bytes = ResultStore.sizeOf(segment.file);
      // At most every SHRINK_MS: a burst of small results is written without it.
      if (Date.now() - this.shrunk >= SHRINK_MS || chunks.length >= 64 || next !== null) {
        this.shrunk = Date.now();
        await this.shrink(conn).catch(() => {});
      }
      conn.closeSync();
    }
  }

  static sizeOf(file) {
    let n = 0;
    for (const f of [file, `${file}.wal`]) {
      try {
        n += fs.statSync(f).size;
      } catch (e) {
        // No write-ahead log now.
      }
    }
    return n;
  }

  // Reads the result of `id` chunk by chunk: `read(next)` is given next(), which resolves to the next
  // chunk or null at the end. Reads run beside the store's writes, on a connection of their own.
  async stream(id, read) {
    const conn = await DuckDBConnection.create(this.instance);
    try {
      const prepared = await conn.prepare(`SELECT * FROM ${this.table(id)}`);
      const result = await prepared.stream();
      await read(async () => {
        const chunk = await result.fetchChunk();
        return chunk && chunk.rowCount > 0 ? chunk : null;
      });
    } finally {
      conn.closeSync();
    }
  }

  // Writes `select` (over the columns c0, c1, ...) of the result of `id`, in its rows' order, to
  // `file` by DuckDB's COPY with `options`, after the statements `settings`.
  copyTo(id, select, options, file, settings = []) {
    return this.serial(async () => {
      const conn = await DuckDBConnection.create(this.instance);
      try {
        for (const statement of settings) await conn.run(statement);
        await conn.run(`COPY (SELECT ${select} FROM ${this.table(id)}) TO '${file.replaceAll("'", "''")}' (${options})`);
      } finally {
        conn.closeSync();
      }
    });
  }

  // Forgets the result of `id`; its segment's file goes once it holds no other result.
  drop(id) {
    return this.serial(async () => {
      const conn = await DuckDBConnection.create(this.instance);
      try {
        await this.removeResult(conn, id);
      } finally {
        conn.closeSync();
      }
    });
  }

  async removeResult(conn, id) {
    const segment = this.where.get(id);
    if (segment === undefined) return;
    this.where.delete(id);
    segment.results.delete(id);
    await conn.run(`DROP TABLE IF EXISTS "${segment.name}".main."r_${ResultStore.key(id)}"`);
    const current = segment === this.segments[this.segments.length - 1] && !segment.sealed;
    if (segment.results.size === 0 && !current) await this.removeSegment(conn, segment);
  }

  async removeSegment(conn, segment) {
    this.segments.splice(this.segments.indexOf(segment), 1);
    await conn.run(`DETACH DATABASE IF EXISTS "${segment.name}"`);
    for (const f of [segment.file, `${segment.file}.wal`]) fs.rmSync(f, { force: true });
  }

  // Begins a new segment at the next write, so that the one written now can go once its results have.
  seal() {
    const last = this.segments[this.segments.length - 1];
    if (last !== undefined) last.sealed = true;
  }
}

module.exports = { ResultStore };
