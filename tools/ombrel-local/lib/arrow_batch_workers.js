'use strict';
// Worker threads that build Arrow streams (arrow_batch_worker.js), kept between streams, and the raw
// bytes of a DuckDB chunk as they are sent to one. DuckDB makes a streamed query's next chunk only
// while the serving thread waits for it, so every moment that thread spends building batches is
// DuckDB's too; with the building on a worker, that thread only reads chunks and sends bytes.
const path = require('path');
const { Worker } = require('worker_threads');
const nb = require('@duckdb/node-bindings');
const { HANDED_OVER, rawItemBytes } = require('./arrow_batches');

const WORKER = path.join(__dirname, 'arrow_batch_worker.js');
// Bytes of a worker's answer sent on one turn of the event loop (a piece larger than this goes alone).
const DELIVERED_SHARE = 128 * 1024;
// Workers kept for streams.
const IDLE_WORKERS = 4;

// `bytes` as a Uint8Array that owns its whole buffer, so that handing the buffer over moves nothing
// else with it.
function own(bytes) {
  if (bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength) {
    return new Uint8Array(bytes.buffer, 0, bytes.byteLength);
  }
  return new Uint8Array(bytes);
}

// Whether row r of a validity bitmap (or of a vector without one) holds a value.
const isValid = (validity, r) => validity === null || (validity[r >> 3] & (1 << (r & 7))) !== 0;

// The bytes of a chunk's columns (each with rawItemBytes) as a worker reads them (sourceOfBytes):
// each vector's values as DuckDB stores them, its validity bitmap or null, and, for strings and
// blobs, the bytes of each value longer than 12 (which DuckDB keeps behind a pointer) joined into
// `longBytes`, value r's at `longAt[r]`. Every buffer is the column's own copy, listed in `transfer`.
function rawChunk(chunk, specs) {
  const rows = chunk.rowCount;
  const columns = new Array(specs.length);
  const transfer = [];
  for (let k = 0; k < specs.length; k++) {
    const spec = specs[k];
    const vector = nb.data_chunk_get_vector(chunk.chunk, k);
    const data = own(nb.vector_get_data(vector, rows * rawItemBytes(spec)));
    const words = nb.vector_get_validity(vector, Math.ceil(rows / 64) * 8);
    const validity = words ? own(words) : null;
    const column = { data, validity, longBytes: null, longAt: null };
    transfer.push(data.buffer);
    if (validity !== null) transfer.push(validity.buffer);
    if (spec.raw === 'utf8' || spec.raw === 'bytes') {
      const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
      const long = [];
      let total = 0;
      for (let r = 0; r < rows; r++) {
        const length = view.getUint32(r * 16, true);
        // What lies under a NULL is whatever the query left there: never followed.
        if (length <= 12 || !isValid(validity, r)) continue;
        if (column.longAt === null) column.longAt = new Int32Array(rows);
        column.longAt[r] = total;
        long.push(nb.get_data_from_pointer(data.buffer, r * 16 + 8, length));
        total += length;
      }
      if (column.longAt !== null) {
        column.longBytes = new Uint8Array(total);
        let at = 0;
        for (const bytes of long) {
          column.longBytes.set(bytes, at);
          at += bytes.length;
        }
        transfer.push(column.longBytes.buffer, column.longAt.buffer);
      }
    }
    columns[k] = column;
  }
  return { message: { type: 'chunk', rows, columns }, transfer };
}

// For each piece of a worker's answer, null, or for the pieces of a buffer it handed over whole, a
// release: once every piece of that buffer is released, the buffer goes back to the worker (which
// ignores it once stopped). Nothing here may read the pieces after their release.
function recycling(worker, pieces) {
  const left = new Map();
  for (const p of pieces) {
    if (p.buffer.byteLength >= HANDED_OVER) left.set(p.buffer, (left.get(p.buffer) || 0) + 1);
  }
  return pieces.map((p) => {
    if (!left.has(p.buffer)) return null;
    let released = false;
    return () => {
      if (released) return;
      released = true;
      const count = left.get(p.buffer) - 1;
      left.set(p.buffer, count);
      if (count === 0) worker.postMessage({ type: 'recycle', buffers: [p.buffer] }, [p.buffer]);
    };
  });
}

// One stream built on a worker. The worker's bytes go to `onBytes(bytes, release)` in order, where
// `release`, when not null, is to be called once the bytes have been sent and spooled: their buffer
// then goes back to the worker for later batches. `sent` and `built` count the chunks handed over and
// built, `failure` holds the first error of the worker.
class BatchJob {
  constructor(pool, worker, id, onBytes) {
    this.pool = pool;
    this.worker = worker;
    this.id = id;
    this.sent = 0;
    this.built = 0;
    this.done = false;
    this.failure = null;
    this.waiters = [];
    this.queue = []; // answers whose pieces are not all sent yet
    this.detached = false;
    this.listeners = {
      message: (m) => {
        if (m.job !== this.id) return;
        if (m.type === 'error') {
          this.fail(new Error(`building the Arrow stream failed: ${m.message}`));
          return;
        }
        this.queue.push({ m, releases: recycling(worker, m.pieces), next: 0 });
        if (this.queue.length === 1) this.deliver(onBytes);
      },
      error: (err) => this.fail(err),
      exit: (code) => this.fail(new Error(`the Arrow batch worker stopped (exit code ${code})`)),
    };
    for (const [event, listener] of Object.entries(this.listeners)) worker.on(event, listener);
  }

  // The worker's answers in order, their pieces sent some at a time, each share on an event-loop turn
  // of its own, so that the query's next chunks are taken between them.
  // Nothing is sent for a job given up, whose answer and spool are being closed.
  deliver(onBytes) {
    while (this.queue.length > 0 && !this.detached) {
      const q = this.queue[0];
      let bytes = 0;
      while (q.next < q.m.pieces.length && bytes < DELIVERED_SHARE) {
        const p = q.m.pieces[q.next];
        onBytes(Buffer.from(p.buffer, p.byteOffset, p.byteLength), q.releases[q.next]);
        bytes += p.byteLength;
        q.next++;
      }
      if (q.next < q.m.pieces.length) {
        setImmediate(() => this.deliver(onBytes));
        return;
      }
      this.queue.shift();
      this.built = q.m.chunks;
      if (q.m.type === 'done') this.done = true;
      this.notify();
    }
  }

  // `sentBytes`: the stream's first bytes, sent without the worker.
  start(columns, batchRows, sentBytes) {
    this.worker.postMessage({ type: 'start', job: this.id, columns, batchRows, sentBytes });
  }

  send(chunk, specs) {
    const { message, transfer } = rawChunk(chunk, specs);
    message.job = this.id;
    this.worker.postMessage(message, transfer);
    this.sent++;
  }

  fail(err) {
    if (this.failure === null) this.failure = err;
    this.notify();
  }

  notify() {
    for (const w of this.waiters.splice(0)) w();
  }

  // Resolves at the worker's next answer, or its failure.
  changed() {
    if (this.failure !== null || this.done) return Promise.resolve();
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  check() {
    if (this.failure !== null) throw this.failure;
  }

  // Ends the stream once every chunk has been sent, and waits for its last bytes; the worker then
  // serves later streams.
  async end() {
    this.worker.postMessage({ type: 'end', job: this.id });
    while (!this.done && this.failure === null) await this.changed();
    this.check();
    this.detach();
    this.pool.release(this.worker);
  }

  // Gives the stream up: the worker, which may be part-way through it, is stopped.
  abandon() {
    this.detach();
    this.worker.terminate();
  }

  detach() {
    this.detached = true;
    for (const [event, listener] of Object.entries(this.listeners)) this.worker.off(event, listener);
  }
}

// The workers, kept between streams. A worker takes a stream only once it has loaded (which takes a
// while): a stream that finds none ready is built on the serving thread instead, as more than
// IDLE_WORKERS streams at once are.
class BatchWorkers {
  constructor() {
    this.idle = [];     // workers without a stream, loaded or loading
    this.starting = 0;  // of them, those still loading
    this.jobs = 0;
    this.readyWaiters = [];
  }

  // One worker started ahead of the first stream.
  warm() {
    if (this.idle.length === 0) this.spawn();
  }

  spawn() {
    const worker = new Worker(WORKER);
    worker.loaded = false;
    this.starting++;
    // An idle worker keeps nothing running; one that stops is no longer offered.
    worker.unref();
    worker.on('error', () => {});
    const loaded = (m) => {
      if (m.type !== 'ready') return;
      worker.off('message', loaded);
      worker.loaded = true;
      this.starting--;
      for (const w of this.readyWaiters.splice(0)) w();
    };
    worker.on('message', loaded);
    worker.once('exit', () => {
      if (!worker.loaded) this.starting--;
      const i = this.idle.indexOf(worker);
      if (i >= 0) this.idle.splice(i, 1);
    });
    this.idle.push(worker);
  }

  // Resolves once an idle worker has loaded (tests: to know that the next stream goes to one).
  async whenReady() {
    this.warm();
    while (!this.idle.some((w) => w.loaded)) await new Promise((resolve) => this.readyWaiters.push(resolve));
  }

  // A job on a loaded idle worker, or null when none is; another is started for later streams.
  job(onBytes) {
    const i = this.idle.findIndex((w) => w.loaded);
    if (i < 0) {
      if (this.starting === 0 && this.idle.length < IDLE_WORKERS) this.spawn();
      return null;
    }
    const [worker] = this.idle.splice(i, 1);
    worker.ref();
    return new BatchJob(this, worker, ++this.jobs, onBytes);
  }

  release(worker) {
    worker.unref();
    if (this.idle.length < IDLE_WORKERS) this.idle.push(worker);
    else worker.terminate();
  }
}

module.exports = { BatchWorkers, BatchJob, rawChunk };
