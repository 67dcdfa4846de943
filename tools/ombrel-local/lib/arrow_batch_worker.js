'use strict';
// A worker thread that builds a result's Arrow record batches and writes them as an Arrow IPC stream,
// so that the thread serving the query only reads DuckDB's chunks and sends bytes. It is sent, per
// stream (a job): "start" with the result's columns, rows per batch and the bytes of the stream's
// start that the serving thread sent itself (its schema), "chunk" with the raw bytes of
// each chunk's vectors (see arrow_batch_workers.js), and "end" once the query has succeeded. It answers
// with the stream's bytes as they are written ("bytes", then "done" with the last of them), each
// answer counting the chunks built so far, or with "error". A job given up is never ended here: the
// worker is stopped instead. It says "ready" once loaded. "recycle" gives back buffers it handed over
// whole, once their bytes have been sent and spooled: later batches are built in them, so that a
// stream does not fault in fresh memory for every batch (and the serving thread frees none).
const { parentPort } = require('worker_threads');
const A = require('apache-arrow');
// Buffers of at least HANDED_OVER bytes are a batch's own and are handed over whole (and may come back).
const { arrowSchema, sourceOfBytes, BatchAssembler, HANDED_OVER, useBuffers } = require('./arrow_batches');

// Buffers given back, by size, until taken for a batch again; at most SPARE_BYTES of them are kept.
const SPARE_BYTES = 64 * 1024 * 1024;
const spare = new Map();
let spareBytes = 0;
useBuffers((bytes) => {
  const list = spare.get(bytes);
  if (list === undefined || list.length === 0) return new ArrayBuffer(bytes);
  spareBytes -= bytes;
  const buffer = list.pop();
  new Uint8Array(buffer).fill(0);
  return buffer;
});

function keep(buffers) {
  for (const buffer of buffers) {
    if (spareBytes + buffer.byteLength > SPARE_BYTES) continue;
    if (!spare.has(buffer.byteLength)) spare.set(buffer.byteLength, []);
    spare.get(buffer.byteLength).push(buffer);
    spareBytes += buffer.byteLength;
  }
}

class StreamJob {
  constructor({ job, columns, batchRows, sentBytes }) {
    this.job = job;
    const { schema, specs } = arrowSchema(columns);
    this.specs = specs;
    this.batches = new BatchAssembler(schema, specs, batchRows);
    this.writer = new A.RecordBatchStreamWriter();
    this.pending = [];
    this.pendingBytes = 0;
    this.chunks = 0;
    this.scheduled = false;
    // A batch written whose bytes have not been sent yet.
    this.unsent = false;
    // The stream's first bytes (its schema) were sent by the serving thread.
    let skip = sentBytes;
    const take = (c) => {
      if (skip > 0) {
        const dropped = Math.min(skip, c.byteLength);
        skip -= dropped;
        if (dropped === c.byteLength) return;
        c = c.subarray(dropped);
      }
      this.pending.push(c);
      this.pendingBytes += c.byteLength;
    };
    // The writer's bytes are taken through its own iterator, which hands over what a write made
    // before the next message is handled (a node stream would hold them until the queue of chunk
    // messages has been drained, and send a stream in lumps of many batches).
    const bytes = this.writer[Symbol.asyncIterator]();
    this.ended = (async () => {
      for (;;) {
        const next = await bytes.next();
        if (next.done) return;
        take(next.value);
      }
    })();
    this.writer.reset(undefined, schema);
  }

  // One chunk's rows, split between batches where a batch fills.
  add({ rows, columns }) {
    const sources = columns.map((c, k) => sourceOfBytes(this.specs[k], c));
    for (let start = 0; start < rows;) {
      const end = Math.min(rows, start + this.batches.room());
      for (let k = 0; k < sources.length; k++) this.batches.addRaw(k, sources[k], start, end);
      const full = this.batches.advance(end - start);
      start = end;
      if (full) {
        this.writer.write(this.batches.batch());
        this.unsent = true;
      }
    }
    this.chunks++;
    this.schedule();
  }

  // A batch's bytes go back before the next message is handled (they are all taken by then), the
  // rest once the messages that came together are handled.
  sendWritten() {
    if (!this.unsent) return;
    this.unsent = false;
    this.send('bytes');
  }

  schedule() {
    if (this.scheduled) return;
    this.scheduled = true;
    setImmediate(() => {
      this.scheduled = false;
      if (current === this) this.send('bytes');
    });
  }

  // The bytes written so far, in order. The large pieces (a batch's column buffers, which nothing here
  // uses again) are handed over as they are; runs of small ones (message headers, padding, small
  // columns) are joined into buffers of their own, as the writer may keep using what lies around them.
  send(type) {
    this.unsent = false;
    const pieces = [];
    const transfer = new Set();
    let run = [];
    let runBytes = 0;
    const closeRun = () => {
      if (run.length === 0) return;
      const joined = new Uint8Array(runBytes);
      let at = 0;
      for (const c of run) {
        joined.set(c, at);
        at += c.byteLength;
      }
      pieces.push(joined);
      transfer.add(joined.buffer);
      run = [];
      runBytes = 0;
    };
    for (const c of this.pending) {
      if (c.buffer.byteLength >= HANDED_OVER) {
        closeRun();
        pieces.push(c);
        transfer.add(c.buffer);
      } else {
        run.push(c);
        runBytes += c.byteLength;
      }
    }
    closeRun();
    this.pending = [];
    this.pendingBytes = 0;
    parentPort.postMessage({ type, job: this.job, pieces, chunks: this.chunks }, [...transfer]);
  }

  async end() {
    if (this.batches.rows > 0) this.writer.write(this.batches.batch());
    this.writer.finish();
    this.writer.close();
    await this.ended;
    this.send('done');
  }
}


let current = null;

function fail(job, err) {
  current = null;
  parentPort.postMessage({ type: 'error', job, message: String((err && err.stack) || err) });
}

// Loaded: ready for streams.
parentPort.postMessage({ type: 'ready' });

parentPort.on('message', (m) => {
  try {
    if (current !== null) current.sendWritten();
    if (m.type === 'recycle') {
      keep(m.buffers);
    } else if (m.type === 'start') {
      current = new StreamJob(m);
    } else if (current === null || current.job !== m.job) {
      throw new Error(`no stream is being built for job ${m.job}`);
    } else if (m.type === 'chunk') {
      current.add(m);
    } else if (m.type === 'end') {
      const ending = current;
      ending.end().then(() => { if (current === ending) current = null; }, (err) => fail(m.job, err));
    }
  } catch (err) {
    fail(m.job, err);
  }
});
