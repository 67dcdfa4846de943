'use strict';
// The results of finished executions, kept on disk: a DuckDB database file under the state folder
// holding one table per result, appended from the result's own chunks and read back as chunks of the
// same types and rows in the same order. A result that is not being read is dropped from memory once
// it is here (see OmbrelService.coolDown), and read back when a route needs its rows again.
const fs = require('fs');
const path = require('path');
const { DuckDBInstance, DuckDBConnection } = require('@duckdb/node-api');

// Chunks appended between two turns of the event loop: the appender runs on the serving thread.
const APPEND_RUN = 4;
// The buffer pool's limit while a result is written (a chunk of wide values is committed whole), and
// the limit it is lowered to for a moment after each write.
const POOL_LIMIT = '2GB';
const SHRUNK_LIMIT = '16MB';
const SHRINK_MS = 500;
const STAGING = 'staged_result';

class ResultStore {
  constructor(stateDir) {
    this.file = path.join(stateDir, 'result-store.duckdb');
    this.instance = null;
  }

  async start() {
    // Results of an earlier run are gone.
    for (const f of [this.file, `${this.file}.wal`]) fs.rmSync(f, { force: true });
    // One thread; the buffer pool is emptied after every write (see shrink), so that the file holds
    // the results, not memory.
    this.instance = await DuckDBInstance.create(this.file, { threads: '1', memory_limit: POOL_LIMIT,
      preserve_insertion_order: 'true' });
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
  static async shrink(conn) {
    try {
      await conn.run(`SET memory_limit = '${SHRUNK_LIMIT}'`);
    } catch (e) {
      // Blocks still in use: they go back with a later write.
    }
    await conn.run(`SET memory_limit = '${POOL_LIMIT}'`);
  }

  static table(id) { return `"r_${String(id).replace(/[^0-9A-Za-z]/g, '')}"`; }

  // Writes an execution's chunks as the table of its id.
  save(id, types, chunks) { return this.serial(() => this.write(id, types, chunks)); }

  // The chunks go into a temporary table first (the appender works on this thread, and a temporary
  // table's commit writes nothing), and the table is then made from it by a statement, which commits
  // to the file on DuckDB's own threads.
  async write(id, types, chunks) {
    const conn = await DuckDBConnection.create(this.instance);
    const table = ResultStore.table(id);
    try {
      await conn.run(`CREATE OR REPLACE TEMP TABLE ${STAGING} (${types.map((t, k) => `c${k} ${t}`).join(', ')})`);
      const appender = await conn.createAppender(STAGING, 'main', 'temp');
      try {
        for (let c = 0; c < chunks.length; c++) {
          appender.appendDataChunk(chunks[c]);
          if (c % APPEND_RUN === APPEND_RUN - 1) {
            appender.flushSync();
            await new Promise((resolve) => setImmediate(resolve));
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
      if (Date.now() - this.shrunk >= SHRINK_MS || chunks.length >= 64) {
        this.shrunk = Date.now();
        await ResultStore.shrink(conn).catch(() => {});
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
