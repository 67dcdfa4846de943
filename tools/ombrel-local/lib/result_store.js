'use strict';
// The results of finished executions, kept on disk: a DuckDB database file under the state folder
// holding one table per result, appended from the result's own chunks and read back as chunks of the
// same types and rows in the same order. A result that is not being read is dropped from memory once
// it is here (see OmbrelService.coolDown), and read back when a route needs its rows again.
const fs = require('fs');
const path = require('path');
const { DuckDBInstance, DuckDBConnection } = require('@duckdb/node-api');
const { ALLOCATOR_SETTINGS } = require('./texts');

// Chunks appended between two turns of the event loop: the appender runs on the serving thread.
const APPEND_RUN = 4;
// The buffer pool's limit unless the service gives one (past it, DuckDB spills into its temporary
// folder), and the limit it is lowered to for a moment after each write.
const POOL_LIMIT = '256MB';
const SHRUNK_LIMIT = '16MB';
const SHRINK_MS = 500;
const STAGING = 'staged_result';

class ResultStore {
  constructor(stateDir, { memoryLimit = POOL_LIMIT, tempDir = null } = {}) {
    this.file = path.join(stateDir, 'result-store.duckdb');
    this.instance = null;
    this.memoryLimit = memoryLimit;
    this.tempDir = tempDir;
  }

  async start() {
    // Results of an earlier run are gone.
    for (const f of [this.file, `${this.file}.wal`]) fs.rmSync(f, { force: true });
    // One thread; the buffer pool is emptied after every write (see shrink), so that the file holds
    // the results, not memory.
    const config = { threads: '1', memory_limit: this.memoryLimit, preserve_insertion_order: 'true',
      ...ALLOCATOR_SETTINGS };
    if (this.tempDir !== null) config.temp_directory = this.tempDir;
    this.instance = await DuckDBInstance.create(this.file, config);
    this.queue = Promise.resolve();
    this.shrunk = 0;
  }

  // Runs store operations one at a time: shrinking the pool must not meet another one's write.
  serial(job) {
    const run = this.queue.then(job);
    this.queue = run.catch(() => {});
    return run;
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

  static table(id) { return `"r_${String(id).replace(/[^0-9A-Za-z]/g, '')}"`; }

  // Writes an execution's chunks as the table of its id.
  save(id, types, chunks) { return this.serial(() => this.write(id, types, chunks)); }

  // Writes `chunks`, then every chunk that `next()` gives until it gives null, as the table of `id`:
  // a result read from its query straight into the store, each chunk appended and let go.
  saveStream(id, types, chunks, next) { return this.serial(() => this.write(id, types, chunks, next)); }

  // The chunks go into a temporary table first (the appender works on this thread, and a temporary
  // table's commit writes nothing), and the table is then made from it by a statement, which commits
  // to the file on DuckDB's own threads.
  async write(id, types, chunks, next = null) {
    const conn = await DuckDBConnection.create(this.instance);
    const table = ResultStore.table(id);
    try {
      await conn.run(`CREATE OR REPLACE TEMP TABLE ${STAGING} (${types.map((t, k) => `c${k} ${t}`).join(', ')})`);
      const appender = await conn.createAppender(STAGING, 'main', 'temp');
      try {
        let c = 0;
        for (; c < chunks.length; c++) {
          appender.appendDataChunk(chunks[c]);
          if (c % APPEND_RUN === APPEND_RUN - 1) {
            appender.flushSync();
            await new Promise((resolve) => setImmediate(resolve));
          }
        }
        if (next !== null) {
          // Fetching the next chunk is itself a wait: no turn of the loop is needed between them.
          for (let chunk = await next(); chunk !== null; chunk = await next(), c++) {
            appender.appendDataChunk(chunk);
            if (c % APPEND_RUN === APPEND_RUN - 1) appender.flushSync();
          }
        }
        appender.flushSync();
      } finally {
        appender.closeSync();
      }
      await conn.run(`CREATE OR REPLACE TABLE ${table} AS SELECT * FROM temp.main.${STAGING}`);
    } catch (e) {
      await conn.run(`DROP TABLE IF EXISTS ${table}`).catch(() => {});
      throw e;
    } finally {
      await conn.run(`DROP TABLE IF EXISTS temp.main.${STAGING}`).catch(() => {});
      // At most every SHRINK_MS: a burst of small results is written without it.
      if (Date.now() - this.shrunk >= SHRINK_MS || chunks.length >= 64 || next !== null) {
        this.shrunk = Date.now();
        await this.shrink(conn).catch(() => {});
      }
      conn.closeSync();
    }
  }

  load(id) { return this.serial(() => this.read(id)); }

  async read(id) {
    const conn = await DuckDBConnection.create(this.instance);
    try {
      const result = await conn.run(`SELECT * FROM ${ResultStore.table(id)}`);
      const chunks = [];
      for (let c = 0; c < result.chunkCount; c++) {
        const chunk = result.getChunk(c);
        if (chunk.rowCount > 0) chunks.push(chunk);
      }
      return chunks;
    } finally {
      conn.closeSync();
    }
  }

  // Reads the table of `id` chunk by chunk: `read(next)` is given next(), which resolves to the next
  // chunk or null at the end. Reads run beside the store's writes, on a connection of their own.
  async stream(id, read) {
    const conn = await DuckDBConnection.create(this.instance);
    try {
      const prepared = await conn.prepare(`SELECT * FROM ${ResultStore.table(id)}`);
      const result = await prepared.stream();
      await read(async () => {
        const chunk = await result.fetchChunk();
        return chunk && chunk.rowCount > 0 ? chunk : null;
      });
    } finally {
      conn.closeSync();
    }
  }

  // Writes `select` (over the columns c0, c1, ...) of the table of `id`, in its rows' order, to `file`
  // by DuckDB's COPY with `options`, after the statements `settings`.
  copyTo(id, select, options, file, settings = []) {
    return this.serial(async () => {
      const conn = await DuckDBConnection.create(this.instance);
      try {
        for (const statement of settings) await conn.run(statement);
        await conn.run(`COPY (SELECT ${select} FROM ${ResultStore.table(id)}) TO '${file.replaceAll("'", "''")}' (${options})`);
      } finally {
        conn.closeSync();
      }
    });
  }

  drop(id) { return this.serial(() => this.remove(id)); }

  async remove(id) {
    const conn = await DuckDBConnection.create(this.instance);
    try {
      await conn.run(`DROP TABLE IF EXISTS ${ResultStore.table(id)}`);
    } finally {
      conn.closeSync();
    }
  }
}

module.exports = { ResultStore };
