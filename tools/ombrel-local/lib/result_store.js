'use strict';
// The results of finished executions, kept on disk: DuckDB database files ("segments") in the folder
// "DIR/result-store", attached to one small engine, each holding a table per result appended from its
// own chunks and read back as chunks of the same types and rows in the same order. Results go into
// the newest segment until it passes SEGMENT_BYTES, then a new one begins. A result that is not being
// read is dropped from memory once it is here, and read back when a route needs its rows again. A
// segment whose results are all forgotten or retired is detached and its file deleted, which gives its
// space back (a table dropped inside a database file leaves the file as large as before); the store
// retires whole segments, the oldest first (see Policy.storeRetirements).
//
// How the service uses it:
//   start()                          clears the results of an earlier run and opens the engine.
//   save(id, types, chunks, opts)    writes chunks held in memory as the result of id.
//   saveStream(id, types, begin, next, opts)
//                                    once the store's turn comes, writes begin()'s chunks, then each
//                                    chunk next() gives until null; resolves to false (nothing written)
//                                    when begin() gives null.
//   copyTo(id, select, options, file, settings, opts)
//                                    writes `select` of the result to a file by DuckDB's COPY.
//   stream(id, read)                 reads the result back chunk by chunk, beside the jobs.
//   drop(id, opts)                   forgets the result; its segment goes once it holds no other.
//   has(id), totalBytes(), view(), seal(), tables(id)
//                                    what is kept, its size, its segments, a new segment at the next
//                                    write, and the tables that hold a result (more than one for a
//                                    result of wide values, in its rows' order).
//   close()                          stops at once: jobs waiting for their turn fail, a write under way
//                                    ends at its next piece (its statement interrupted) and its partial
//                                    result is dropped, reads are interrupted; resolves once the engine
//                                    is closed, after which nothing is written.
//   withdraw(id)                     takes the jobs for id that wait for their first turn out of the
//                                    queue: they fail with StoreWithdrawn.
//   busy()                           { running, waiting }: the job holding the store and the jobs
//                                    waiting for it, each { id, priority }.
// The store runs one job at a time (a pool shrink must not meet another one's write). opts:
//   priority   ResultStore.CLIENT (a client waits for the job; drop's default, as it only gives room
//              back) or ResultStore.DRAIN (the default of save, saveStream and copyTo). Waiting jobs
//              take their turn by priority, then in the order they came. A write yields the store
//              between its pieces (every stageBytes or STAGE_CHUNKS) to any job of a higher priority
//              waiting, then goes on ahead of later jobs of its own priority. A client's job taken
//              ahead of drains keeps their queries (and the memory these hold in the query engine)
//              waiting the longer: ask for CLIENT where a client waits.
//   pause      a function the write calls between its pieces: should it give a promise, the write lets
//              the store go (nothing of it staged in memory) until the promise settles, then waits for
//              its turn again. next() itself should not wait long: the store is held meanwhile.
// A write weighs its chunks by their bytes (chunkBytes): what it stages stays a part of the pool,
// and a chunk wider than that part is appended in pieces of its rows.
const fs = require('fs');
const path = require('path');
const { DuckDBInstance, DuckDBConnection } = require('@duckdb/node-api');
const { ALLOCATOR_SETTINGS } = require('./texts');
const { chunkBytes, sliceInto } = require('./chunk_bytes');

// Chunks appended between two turns of the event loop: the appender runs on the serving thread.
const APPEND_RUN = 4;
// What is staged in memory before it is moved into the result's file by one statement (which commits
// on DuckDB's own threads): at most this many chunks, and at most this part of the pool, which holds
// the staged rows, the appender's own copy of a chunk and the moving statement's.
const STAGE_CHUNKS = 64;
const STAGE_SHARE = 1 / 8;
// A segment takes new results until its file is this large.
const SEGMENT_BYTES = 64 << 20;
// The buffer pool's limit unless the service gives one (past it, DuckDB spills into its temporary
// folder), and the limit it is lowered to for a moment after each write.
const POOL_LIMIT = '128MB';
const SHRUNK_LIMIT = '16MB';
const SHRINK_MS = 500;
const STAGING = 'staged_result';
const CLIENT = 0;
const DRAIN = 1;

const UNITS = { B: 1, KB: 1000, MB: 1000 ** 2, GB: 1000 ** 3, KIB: 1024, MIB: 1024 ** 2, GIB: 1024 ** 3 };

// The bytes of a DuckDB memory setting such as '128MB'.
function bytesOfSetting(limit) {
  const m = /^\s*(\d+(?:\.\d+)?)\s*([KMG]i?B|B)?\s*$/i.exec(String(limit));
  if (m === null) throw new Error(`not a memory size: ${limit}`);
  return Math.floor(Number(m[1]) * UNITS[(m[2] || 'B').toUpperCase()]);
}

class StoreClosed extends Error {
  constructor() {
    super('the result store is closed');
    this.name = 'StoreClosed';
  }
}

class StoreWithdrawn extends Error {
  constructor(id) {
    super(`the result store's job for ${id} was withdrawn`);
    this.name = 'StoreWithdrawn';
  }
}

class ResultStore {
  constructor(stateDir, { memoryLimit = POOL_LIMIT, tempDir = null, segmentBytes = SEGMENT_BYTES } = {}) {
    this.dir = path.join(stateDir, 'result-store');
    // Files written for a moment (result objects on their way into the object store).
    this.scratchDir = path.join(stateDir, 'scratch');
    this.instance = null;
    this.memoryLimit = memoryLimit;
    this.stageBytes = Math.max(1 << 20, Math.floor(bytesOfSetting(memoryLimit) * STAGE_SHARE));
    this.tempDir = tempDir;
    this.segmentBytes = segmentBytes;
    this.segments = []; // { n, name, file, results: Set of ids, bytes }, oldest first; the last is written
    this.where = new Map(); // id -> its segment
    this.parts = new Map(); // id -> its tables, when more than one
    this.made = 0;
    this.closed = false;
    this.closing = null;
    this.waiting = []; // jobs waiting for the store: { id, priority, order, grant, fail }
    this.running = null; // the job holding it: { id, priority }
    this.order = 0;
    this.conns = new Set(); // connections open, interrupted by close()
    this.jobs = new Set(); // promises of the jobs begun, which close() waits for
    // What jobs wait for outside the store (a next chunk, a pause), each ended by close(): a close
    // does not wait for them.
    this.outside = new Set();
    // Reads under way (see stream): the pool is not shrunk beneath them, as a read that needs a block
    // meanwhile fails for want of memory. A shrink they put off is owed, and made once the last ends.
    this.reads = 0;
    this.shrinking = null; // a promise while the pool is shrunk
    this.shrinkOwed = false;
    this.shrinkQueued = false; // a job to make the owed shrink waits for its turn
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
    // The files are of this run only: closing does not fold their logs into them.
    const conn = await DuckDBConnection.create(this.instance);
    try {
      await conn.run('PRAGMA disable_checkpoint_on_shutdown');
    } finally {
      conn.closeSync();
    }
    this.shrunk = 0;
  }

  // Settles once every job begun so far has.
  get queue() { return Promise.all([...this.jobs]).then(() => {}); }

  static get CLIENT() { return CLIENT; }

  static get DRAIN() { return DRAIN; }

  busy() {
    return { running: this.running === null ? null : { id: this.running.id, priority: this.running.priority },
      waiting: this.waiting.map((w) => ({ id: w.id, priority: w.priority })) };
  }

  // Resolves once the store is the job's (`order` keeps a job that yielded ahead of later ones of its
  // priority).
  acquire(job) {
    if (this.closing !== null) return Promise.reject(new StoreClosed());
    if (this.running === null && this.waiting.length === 0) {
      this.running = job;
      return Promise.resolve();
    }
    return new Promise((grant, fail) => {
      const entry = { ...job, job, grant, fail };
      let at = this.waiting.findIndex((w) => w.priority > job.priority
        || (w.priority === job.priority && w.order > job.order));
      if (at < 0) at = this.waiting.length;
      this.waiting.splice(at, 0, entry);
      if (this.running === null) this.handOver();
    });
  }

  // Takes the jobs for `id` that wait for their first turn out of the queue (not a write that let the
  // store go between its pieces); each fails with StoreWithdrawn. Whether there was one.
  withdraw(id) {
    const out = this.waiting.filter((w) => w.id === id && !w.job.began);
    if (out.length === 0) return false;
    this.waiting = this.waiting.filter((w) => !out.includes(w));
    for (const w of out) w.fail(new StoreWithdrawn(id));
    return true;
  }

  // Gives the store up, should `job` hold it.
  release(job) {
    if (this.running !== job) return;
    this.running = null;
    this.handOver();
  }

  handOver() {
    if (this.running !== null || this.waiting.length === 0) return;
    const next = this.waiting.shift();
    this.running = next.job;
    next.grant();
  }

  // Between two pieces of a write: stops it once the store closes, lets the store go to a job of a
  // higher priority, or for as long as `pause` asks.
  async between(job, pause, leaving) {
    if (this.closing !== null) throw new StoreClosed();
    const wait = pause ? pause() : null;
    const above = this.waiting.length > 0 && this.waiting[0].priority < job.priority;
    if (!above && !(wait && typeof wait.then === 'function')) return;
    await leaving();
    this.release(job);
    if (wait && typeof wait.then === 'function') await this.unlessClosed(wait).catch(() => {});
    await this.acquire(job);
  }

  // `promise`, or a StoreClosed failure as soon as the store closes (the promise is then let go).
  unlessClosed(promise) {
    if (this.closing !== null) return Promise.reject(new StoreClosed());
    return new Promise((resolve, reject) => {
      const closed = () => reject(new StoreClosed());
      this.outside.add(closed);
      Promise.resolve(promise).then((value) => {
        this.outside.delete(closed);
        resolve(value);
      }, (err) => {
        this.outside.delete(closed);
        reject(err);
      });
    });
  }

  // Runs `work(job)` as a job of the store: at most one at a time.
  serial(id, priority, work) {
    const job = { id, priority, order: this.order++ };
    const run = (async () => {
      await this.acquire(job);
      job.began = true;
      try {
        if (this.closing !== null) throw new StoreClosed();
        return await work(job);
      } finally {
        this.release(job);
      }
    })();
    const settled = run.catch(() => {});
    this.jobs.add(settled);
    settled.then(() => this.jobs.delete(settled));
    return run;
  }

  async connect() {
    const conn = await DuckDBConnection.create(this.instance);
    this.conns.add(conn);
    return conn;
  }

  disconnect(conn) {
    if (this.conns.delete(conn)) conn.closeSync();
  }

  // Stops every job (see the top of this file) and closes the engine: nothing is written afterwards.
  close() {
    if (this.closing !== null) return this.closing;
    this.closing = (async () => {
      for (const w of this.waiting.splice(0)) w.fail(new StoreClosed());
      for (const closed of [...this.outside]) closed();
      this.outside.clear();
      for (const conn of this.conns) {
        try {
          conn.interrupt();
        } catch (e) {
          // Closed meanwhile.
        }
      }
      // Reads end by themselves once interrupted; jobs are waited for, as they write.
      while (this.jobs.size > 0) await Promise.all([...this.jobs]);
      this.closed = true;
      if (this.instance !== null) {
        this.instance.closeSync();
        this.instance = null;
      }
    })();
    return this.closing;
  }

  // DuckDB keeps the blocks it wrote in its buffer pool up to its memory limit; lowering the limit
  // for a moment gives them back, unless a read is under way (then the last read to end asks for it).
  async shrink(conn) {
    if (this.reads > 0) {
      this.shrinkOwed = true;
      return;
    }
    this.shrinkOwed = false;
    let shrunk;
    this.shrinking = new Promise((resolve) => { shrunk = resolve; });
    try {
      try {
        await conn.run(`SET memory_limit = '${SHRUNK_LIMIT}'`);
      } catch (e) {
        // Blocks still in use: they go back with a later write.
      }
      await conn.run(`SET memory_limit = '${this.memoryLimit}'`);
    } finally {
      this.shrinking = null;
      shrunk();
    }
  }

  // The shrink that reads put off, as a job of its own: it must not meet a write either.
  shrinkOwedLater() {
    if (!this.shrinkOwed || this.reads > 0 || this.closing !== null || this.shrinkQueued) return;
    this.shrinkQueued = true;
    this.serial(null, DRAIN, async () => {
      this.shrinkQueued = false;
      if (!this.shrinkOwed || this.reads > 0) return;
      const conn = await this.connect();
      try {
        await this.shrink(conn);
      } finally {
        this.disconnect(conn);
      }
    }).catch(() => {});
  }

  static key(id) { return String(id).replace(/[^0-9A-Za-z]/g, ''); }

  // The tables of the result of `id` in their rows' order: one, or one per part of a wide result.
  tables(id) {
    const segment = this.where.get(id);
    if (segment === undefined) throw new Error(`the result store holds no result of ${id}`);
    const parts = this.parts.get(id) || 1;
    return Array.from({ length: parts }, (_, n) => ResultStore.tableIn(segment, id, n));
  }

  // Part n of a result: the first is named as a result of one part.
  static tableIn(segment, id, n) {
    return `"${segment.name}".main."r_${ResultStore.key(id)}${n === 0 ? '' : `_${n}`}"`;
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
  save(id, types, chunks, { priority = DRAIN, pause = null } = {}) {
    return this.serial(id, priority, (job) => this.write(job, id, types, chunks, null, pause));
  }

  // Writes the chunks that `begin()` gives once the store's turn comes, then every chunk that `next()`
  // gives until it gives null, as the result of `id`: a result read from its query straight into the
  // store, each chunk appended and let go. Should begin() give null instead, nothing is written and
  // the promise resolves to false.
  saveStream(id, types, begin, next, { priority = DRAIN, pause = null } = {}) {
    return this.serial(id, priority, (job) => {
      const chunks = begin();
      return chunks === null ? false : this.write(job, id, types, chunks, next, pause);
    });
  }

  // The chunks go into a temporary table first (the appender works on this thread, and a temporary
  // table's commit writes nothing), and are moved from it into the result's table by a statement once
  // STAGE_CHUNKS chunks or stageBytes are staged, which commits on DuckDB's own threads. Between two
  // moves nothing is staged, and the store may go to another job.
  //
  // A chunk wider than a stage goes in pieces of its rows, each into a table of its own (a part of the
  // result): rows appended to a table go into its last row group, which each checkpoint writes again
  // whole, and a row group of wide values soon holds more than the pool (DuckDB keeps each value past
  // a block in a block of its own, which a checkpoint pins).
  async write(job, id, types, chunks, next, pause) {
    const conn = await this.connect();
    const columns = types.map((t, k) => `c${k} ${t}`).join(', ');
    let segment = null;
    let done = false;
    let part = 0;
    let made = false;
    try {
      segment = await this.current(conn);
      segment.results.add(id);
      this.where.set(id, segment);
      this.parts.delete(id);
      let appender = null;
      let piece = null;
      let staged = 0;
      let stagedBytes = 0;
      // A table is made by its first rows' statement: a small result costs one commit.
      const move = async () => {
        appender.flushSync();
        appender.closeSync();
        appender = null;
        const table = ResultStore.tableIn(segment, id, part);
        await conn.run(made ? `INSERT INTO ${table} SELECT * FROM temp.main.${STAGING}`
          : `CREATE OR REPLACE TABLE ${table} AS SELECT * FROM temp.main.${STAGING}`);
        if (!made && part > 0) this.parts.set(id, part + 1);
        made = true;
        segment.bytes = ResultStore.sizeOf(segment.file);
        // Nothing stays staged while another job has the store.
        await this.between(job, pause, () => conn.run(`DROP TABLE temp.main.${STAGING}`));
      };
      // What comes next goes into a part of its own.
      const nextPart = () => {
        if (!made) return;
        part++;
        made = false;
      };
      const stage = async (chunk, bytes, yieldTurn) => {
        if (appender === null) {
          if (this.closing !== null) throw new StoreClosed();
          await conn.run(`CREATE OR REPLACE TEMP TABLE ${STAGING} (${columns})`);
          appender = await conn.createAppender(STAGING, 'main', 'temp');
          staged = 0;
          stagedBytes = 0;
        }
        appender.appendDataChunk(chunk);
        staged++;
        stagedBytes += bytes;
        if (staged % APPEND_RUN === 0) {
          appender.flushSync();
          if (yieldTurn) await new Promise((resolve) => setImmediate(resolve));
        }
        if (staged >= STAGE_CHUNKS || stagedBytes >= this.stageBytes) await move();
      };
      const append = async (chunk, yieldTurn) => {
        const bytes = chunkBytes(chunk, types);
        if (bytes <= this.stageBytes) {
          // Moved first should the chunk not fit beside what is staged.
          if (appender !== null && stagedBytes + bytes > this.stageBytes) await move();
          await stage(chunk, bytes, yieldTurn);
          return;
        }
        if (appender !== null) await move();
        const rows = chunk.rowCount;
        const per = Math.max(1, Math.floor(rows * (this.stageBytes / bytes)));
        for (let start = 0; start < rows; start += per) {
          const end = Math.min(rows, start + per);
          nextPart();
          if (per < rows) piece = sliceInto(piece, chunk, start, end);
          await stage(per < rows ? piece : chunk, bytes * ((end - start) / rows), false);
          if (appender !== null) await move();
        }
        nextPart();
      };
      try {
        for (const chunk of chunks) await append(chunk, true);
        // Fetching the next chunk is itself a wait: no turn of the loop is needed between them.
        if (next !== null) {
          const fetch = () => this.unlessClosed(next());
          for (let chunk = await fetch(); chunk !== null; chunk = await fetch()) await append(chunk, false);
        }
        if (appender !== null) await move();
        if (!made && part === 0) {
          await conn.run(`CREATE OR REPLACE TABLE ${ResultStore.tableIn(segment, id, 0)} (${columns})`);
        }
        done = true;
      } finally {
        if (appender !== null) appender.closeSync();
      }
    } catch (e) {
      if (segment !== null && this.where.get(id) === segment) {
        // Every part made so far goes; a store that closes keeps nothing, and only forgets them.
        this.parts.set(id, part + (made ? 1 : 0) || 1);
        if (this.closing !== null) this.forgetResult(id);
        else await this.removeResult(conn, id).catch(() => this.forgetResult(id));
      }
      throw this.closing !== null ? new StoreClosed() : e;
    } finally {
      if (this.closing === null) {
        await conn.run(`DROP TABLE IF EXISTS temp.main.${STAGING}`).catch(() => {});
        if (segment !== null) segment.bytes = ResultStore.sizeOf(segment.file);
        // At most every SHRINK_MS: a burst of small results is written without it.
        if (Date.now() - this.shrunk >= SHRINK_MS || chunks.length >= 64 || next !== null || !done || this.shrinkOwed) {
          this.shrunk = Date.now();
          await this.shrink(conn).catch(() => {});
        }
      }
      this.disconnect(conn);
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
  // chunk or null at the end. Reads run beside the store's jobs, on a connection of their own; close()
  // interrupts them.
  async stream(id, read) {
    if (this.closing !== null) throw new StoreClosed();
    this.reads++;
    let conn = null;
    try {
      conn = await this.connect();
      const tables = this.tables(id);
      let result = null;
      let at = 0;
      await read(async () => {
        for (;;) {
          if (this.closing !== null) throw new StoreClosed();
          // A shrink begun before this read is waited out: no block could be had meanwhile.
          if (this.shrinking !== null) await this.shrinking;
          if (result === null) {
            if (at >= tables.length) return null;
            result = await (await conn.prepare(`SELECT * FROM ${tables[at++]}`)).stream();
          }
          const chunk = await result.fetchChunk();
          if (chunk && chunk.rowCount > 0) return chunk;
          result = null;
        }
      });
    } finally {
      this.reads--;
      if (conn !== null) this.disconnect(conn);
      this.shrinkOwedLater();
    }
  }

  // Writes `select` (over the columns c0, c1, ...) of the result of `id`, in its rows' order, to
  // `file` by DuckDB's COPY with `options`, after the statements `settings`.
  copyTo(id, select, options, file, settings = [], { priority = DRAIN } = {}) {
    return this.serial(id, priority, async () => {
      const conn = await this.connect();
      try {
        for (const statement of settings) await conn.run(statement);
        const tables = this.tables(id);
        const quoted = (f) => `'${f.replaceAll("'", "''")}'`;
        if (tables.length === 1) {
          await conn.run(`COPY (SELECT ${select} FROM ${tables[0]}) TO ${quoted(file)} (${options})`);
        } else if (ResultStore.joinable(options)) {
          // A result in parts: each part's rows written after the one before.
          const out = fs.openSync(file, 'w');
          try {
            for (const table of tables) {
              if (this.closing !== null) throw new StoreClosed();
              const piece = `${file}.part`;
              await conn.run(`COPY (SELECT ${select} FROM ${table}) TO ${quoted(piece)} (${options})`);
              ResultStore.appendFile(out, piece);
            }
          } finally {
            fs.closeSync(out);
          }
        } else {
          const union = tables.map((t, n) => `SELECT ${n} AS part_n, rowid AS row_n, * FROM ${t}`).join(' UNION ALL ');
          await conn.run(`COPY (SELECT ${select} FROM (${union}) ORDER BY part_n, row_n) TO ${quoted(file)} (${options})`);
        }
      } finally {
        this.disconnect(conn);
      }
    });
  }

  // Forgets the result of `id`; its segment's file goes once it holds no other result.
  drop(id, { priority = CLIENT } = {}) {
    return this.serial(id, priority, async () => {
      const conn = await this.connect();
      try {
        await this.removeResult(conn, id);
      } finally {
        this.disconnect(conn);
      }
    });
  }

  // Forgets where the result of `id` is, writing nothing.
  forgetResult(id) {
    const segment = this.where.get(id);
    if (segment === undefined) return;
    this.where.delete(id);
    this.parts.delete(id);
    segment.results.delete(id);
  }

  // Whether files that COPY writes with `options` make one such file when joined end to end: texts
  // without a header, and JSON lines.
  static joinable(options) {
    const o = options.replace(/\s+/g, ' ').toUpperCase();
    const format = (/\bFORMAT '?(\w+)'?/.exec(o) || [null, 'CSV'])[1];
    if (format === 'CSV') return /\bHEADER (FALSE|0)\b/.test(o);
    if (format === 'JSON') return !/\bARRAY (TRUE|1)\b/.test(o) && !/\bCOMPRESSION\b/.test(o);
    return false;
  }

  // Appends the file `from` to the open file `out`, and removes it.
  static appendFile(out, from) {
    const input = fs.openSync(from, 'r');
    try {
      const buffer = Buffer.allocUnsafe(1 << 20);
      for (let n; (n = fs.readSync(input, buffer, 0, buffer.length, null)) > 0;) {
        for (let at = 0; at < n;) at += fs.writeSync(out, buffer, at, n - at);
      }
    } finally {
      fs.closeSync(input);
      fs.rmSync(from, { force: true });
    }
  }

  async removeResult(conn, id) {
    const segment = this.where.get(id);
    if (segment === undefined) return;
    const parts = this.parts.get(id) || 1;
    this.where.delete(id);
    this.parts.delete(id);
    segment.results.delete(id);
    for (let n = 0; n < parts; n++) await conn.run(`DROP TABLE IF EXISTS ${ResultStore.tableIn(segment, id, n)}`);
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

module.exports = { ResultStore, StoreClosed, StoreWithdrawn, bytesOfSetting };
