'use strict';
// The Arrow IPC result stream: GET /query-executions/<id>/result-stream. An execution's rows are
// written as record batches (at most `batchRows` rows each) while the answer goes out, from its first
// chunk on while the query still runs, and spooled under the state directory; once spooled,
// "range: bytes=N-" answers the rest from byte N. A query that fails part-way cuts the answer.
const fs = require('fs');
const path = require('path');
const A = require('apache-arrow');
// A DuckDB string entry's bytes (inline or behind its pointer), without decoding them.
const { getStringBytes } = require('@duckdb/node-api/lib/vectors/dataAccessors.js');
const { arrowSchema, BatchAssembler, BITS, RawColumn, rawItemBytes } = require('./arrow_batches');
const { BatchWorkers } = require('./arrow_batch_workers');

const PATH_RE = /^\/query-executions\/([^/?]+)\/result-stream(\?.*)?$/;
const MEDIA_TYPE = 'application/vnd.apache.arrow.stream';

// Rows start to end - 1 of a DuckDB vector's validity as an Arrow validity bitmap (both keep row i in
// bit i % 8 of byte i / 8), with its count of nulls; no bitmap when every row is valid.
function validityOf(vector, start, end) {
  const n = end - start;
  const words = vector.validity && vector.validity.data;
  if (!words) return { bitmap: null, nullCount: 0 };
  const source = new Uint8Array(words.buffer, words.byteOffset, words.byteLength);
  const bitmap = new Uint8Array(Math.ceil(n / 8));
  if (start % 8 === 0) {
    bitmap.set(source.subarray(start / 8, start / 8 + bitmap.length));
    if (n % 8) bitmap[bitmap.length - 1] &= (1 << (n % 8)) - 1;
  } else {
    for (let i = 0; i < n; i++) {
      const r = start + i;
      if (source[r >> 3] & (1 << (r & 7))) bitmap[i >> 3] |= 1 << (i & 7);
    }
  }
  let valid = 0;
  for (let i = 0; i < bitmap.length; i++) valid += BITS[bitmap[i]];
  return valid === n ? { bitmap: null, nullCount: 0 } : { bitmap, nullCount: n - valid };
}

// The Arrow data of rows start to end - 1 of a DuckDB vector whose values are stored as Arrow stores
// them, copied from DuckDB's own memory without a JavaScript value per cell; null where the column
// takes the general path.
function rawData(spec, vector, start, end) {
  const n = end - start;
  let values = null;
  if (spec.raw === 'items' && vector.items instanceof spec.Arr) {
    // A view of DuckDB's own memory, which the execution's chunks keep: a batch of several chunks
    // copies it once when it joins them, and the writer copies a batch of one as it sends it.
    values = vector.items.subarray(start, end);
  } else if (rawCapable(spec, vector)) {
    return joinRaw(spec, vector, start, end);
  } else if (spec.raw === 'utf8' && typeof vector.getItem === 'function') {
    // The texts joined and encoded once; offsets from their lengths, in bytes where any is not ASCII.
    const texts = new Array(n);
    for (let i = 0; i < n; i++) texts[i] = vector.getItem(start + i) ?? '';
    const joined = texts.join('');
    const bytes = Buffer.from(joined, 'utf8');
    const offsets = new Int32Array(n + 1);
    const ascii = bytes.length === joined.length;
    for (let i = 0; i < n; i++) offsets[i + 1] = offsets[i] + (ascii ? texts[i].length : Buffer.byteLength(texts[i]));
    const { bitmap, nullCount } = validityOf(vector, start, end);
    return A.makeData({ type: spec.type, length: n, nullCount, nullBitmap: bitmap, valueOffsets: offsets,
      data: new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.length) });
  }
  if (values === null) return null;
  const { bitmap, nullCount } = validityOf(vector, start, end);
  if (bitmap !== null) values = clearNulls(values, bitmap, n);
  return A.makeData({ type: spec.type, length: n, nullCount, nullBitmap: bitmap, data: values });
}

// A copy of `values` (a view of DuckDB's memory) with the slots of NULL rows zeroed: what lies under
// a NULL in DuckDB's vectors is whatever the query left there, which a stream must not carry, and a
// stream's bytes stay the same however its query's chunks were made (joinRaw zeroes them too).
function clearNulls(values, bitmap, n) {
  const out = values.slice();
  const zero = typeof out[0] === 'bigint' ? 0n : 0;
  for (let i = 0; i < n; i++) if ((bitmap[i >> 3] & (1 << (i & 7))) === 0) out[i] = zero;
  return out;
}

function vectorOf(spec, values) {
  if (spec.data) {
    const { values: data, valid } = spec.data(values);
    const nullCount = valid.filter((v) => !v).length;
    const bitmap = new Uint8Array(Math.ceil(values.length / 8));
    valid.forEach((v, i) => { if (v) bitmap[i >> 3] |= 1 << (i & 7); });
    return A.makeVector(A.makeData({ type: spec.type, length: values.length, nullCount,
      nullBitmap: nullCount ? bitmap : null, data }));
  }
  const convert = spec.convert || ((v) => v);
  return A.vectorFromArray(values.map((v) => (v === null || v === undefined ? null : convert(v))), spec.type);
}

// Whether rawData copies a vector's values for `spec` as they are, in a way joinRaw also reads.
function rawCapable(spec, vector) {
  switch (spec.raw) {
    case 'items': return vector.items instanceof spec.Arr;
    case 'bool': return Boolean(vector.dataView);
    case 'decimal': {
      if (!vector.dataView) return false;
      const width = vector.dataView.byteLength / vector.itemCount;
      const Arr = { 2: Int16Array, 4: Int32Array, 8: Int32Array }[width];
      return Boolean(Arr) && vector.dataView.byteOffset % Arr.BYTES_PER_ELEMENT === 0;
    }
    case 'utf8': case 'bytes': return vector.dataView instanceof DataView && vector.itemOffset === 0;
    default: return false;
  }
}

// The Arrow data of rows start to end - 1 of a rawCapable vector, written straight into the column's
// own buffers.
function joinRaw(spec, vector, start, end) {
  const column = new RawColumn(spec, end - start);
  column.add(vectorSource(vector), start, end);
  return column.finish();
}

// A DuckDB vector's raw bytes as RawColumn.add reads them: its values (typed items, or bytes with
// their width), its validity bitmap or null when every row is valid, and the bytes of a string entry
// longer than 12, read behind its pointer.
function vectorSource(vector) {
  const words = vector.validity && vector.validity.data;
  const view = vector.dataView instanceof DataView ? vector.dataView : null;
  return {
    validity: words ? new Uint8Array(words.buffer, words.byteOffset, words.byteLength) : null,
    items: vector.items || null,
    bytes: view ? new Uint8Array(view.buffer, view.byteOffset, view.byteLength) : null,
    width: view ? view.byteLength / vector.itemCount : 0,
    view,
    long: view ? (r) => getStringBytes(view, r * 16) : null,
  };
}

class ResultStream {
  constructor(service, { stateDir, batchRows, invalidRequest, perValue, workers = true }) {
    this.service = service;
    // Tests only: every column through the per-value builders, as the reference for the columns
    // copied from DuckDB's memory.
    this.perValue = Boolean(perValue);
    // Streams whose every column is copied raw are built on worker threads; without them (tests: the
    // reference for the workers' bytes), on this thread.
    this.workers = workers ? sharedWorkers() : null;
    if (this.workers !== null) this.workers.warm();
    this.invalidRequest = invalidRequest;
    this.dir = path.join(stateDir, 'result-streams');
    fs.mkdirSync(this.dir, { recursive: true });
    this.batchRows = batchRows;
    this.spools = new Map(); // execution id -> { file, size } once complete
    this.writing = new Map(); // execution id -> a promise of the spool being written, settled when it ends
    this.written = 0; // spool files begun, for their private names while they are written
    this.stopped = new Set(); // execution ids whose stream stopped when its client went away
    this.bodies = new Set(); // the answers being written
  }

  static claims(method, target) {
    return method === 'GET' && PATH_RE.test(target);
  }

  // The execution whose stream a claimed target asks for.
  static idOf(target) { return decodeURIComponent(PATH_RE.exec(target)[1]); }

  // Resolves once a worker can take the next stream (at once without workers).
  workersReady() {
    return this.workers === null ? Promise.resolve() : this.workers.whenReady();
  }

  schemaOf(e) {
    if (e.countOnly) {
      return { schema: new A.Schema([new A.Field('Count', new A.Int64(), true)]), specs: null };
    }
    const { schema, specs } = arrowSchema(e.columns);
    if (this.perValue) for (const spec of specs) spec.raw = null;
    return { schema, specs };
  }

  // The chunks of an execution as the query yields them: each waited for, and the end reached only
  // when the query has succeeded; a query failing part-way throws here, before an end is written.
  static async* chunksOf(e) {
    // A stream asks for the whole result: the query reads far ahead of it (see Policy.aheadChunks).
    e.streamedWhole = true;
    for (let c = 0; ; c++) {
      if (c >= e.chunks.length) await e.whenMore(c);
      if (c >= e.chunks.length) {
        if (!e.ended()) continue;
        await e.whenFinished();
        e.checkSucceeded();
        return;
      }
      e.served = true;
      e.want(c + 1);
      yield e.chunks[c];
    }
  }

  // The batches of an execution built on this thread, as they are written.
  async* batches(e, schema, specs) {
    if (specs === null) {
      const count = A.makeVector(BigInt64Array.from([BigInt(e.updateCount)]));
      yield new A.RecordBatch(schema, A.makeData({ type: new A.Struct(schema.fields), length: 1,
        nullCount: 0, children: [count.data[0]] }));
      return;
    }
    if (specs.length === 0) return;
    const texts = specs.some((s) => s.duckText);
    const batches = new BatchAssembler(schema, specs, this.batchRows);
    let first = 0;  // the result row of the chunk's first row
    for await (const chunk of ResultStream.chunksOf(e)) {
      // JavaScript values of a column are made only for the columns that need them, and a column's
      // vector once for the chunk.
      const values = new Map();
      const vectors = new Map();
      const vectorOfChunk = (k) => {
        if (!vectors.has(k)) {
          const vector = chunk.getColumnVector(k);
          vectors.set(k, { vector, source: rawCapable(specs[k], vector) ? vectorSource(vector) : null });
        }
        return vectors.get(k);
      };
      const valuesOf = (k) => {
        if (!values.has(k)) values.set(k, chunk.getColumnValues(k));
        return values.get(k);
      };
      for (let start = 0; start < chunk.rowCount;) {
        const end = Math.min(chunk.rowCount, start + batches.room());
        const rowTexts = texts ? [] : null;
        if (rowTexts) {
          // Only the texts of this batch's rows are waited for, not those of the whole result.
          await e.texts.ensure(first + start, first + end);
          for (let r = start; r < end; r++) rowTexts.push(e.texts.row(first + r));
        }
        specs.forEach((s, k) => {
          const { vector, source } = s.raw ? vectorOfChunk(k) : { vector: null, source: null };
          if (source !== null) {
            batches.addRaw(k, source, start, end);
            return;
          }
          const raw = vector !== null ? rawData(s, vector, start, end) : null;
          batches.addData(k, raw || vectorOf(s, s.duckText ? rowTexts.map((row) => row[k])
            : valuesOf(k).slice(start, end)).data[0]);
        });
        const full = batches.advance(end - start);
        start = end;
        if (full) yield batches.batch();
      }
      first += chunk.rowCount;
    }
    if (batches.rows > 0) yield batches.batch();
  }

  async handle(req, res, target) {
    const id = ResultStream.idOf(target);
    const range = req.headers.range;
    if (range !== undefined) {
      const m = /^bytes=(\d+)-$/.exec(String(range).trim());
      // A stream still being written is answered once it is spooled.
      if (this.writing.has(id)) await this.writing.get(id);
      // One whose client went away before its end was not spooled further: it is written again,
      // to the same bytes, for the client that resumes it.
      if (!this.spools.has(id) && this.stopped.has(id) && m) await this.respool(id);
      const spool = this.spools.get(id);
      const e = this.service.executions.get(id);
      if (e !== undefined && e.retired) this.service.constructor.checkKept(e);
      if (!m || !spool) {
        throw this.invalidRequest(spool ? 'The range is not valid.'
          : `The result stream of QueryExecution ${id} is not available.`);
      }
      const start = Number(m[1]);
      if (start >= spool.size) {
        res.writeHead(416, { 'content-range': `bytes */${spool.size}`, 'content-length': '0' });
        res.end();
        return;
      }
      res.writeHead(206, { 'content-type': MEDIA_TYPE, 'accept-ranges': 'bytes',
        'content-range': `bytes ${start}-${spool.size - 1}/${spool.size}` });
      const file = fs.createReadStream(spool.file, { start });
      // A spool forgotten meanwhile (a reset) ends the answer, not the process.
      file.on('error', () => res.destroy());
      file.pipe(res);
      return;
    }
    const e = await this.service.servableExecution(id);
    await this.service.reading(e, async () => {
      // A result that left memory is sent from its spool when it has one: the same bytes.
      const spool = this.spools.get(id);
      if (e.cold() && spool && !this.writing.has(id)) {
        res.writeHead(200, { 'content-type': MEDIA_TYPE, 'accept-ranges': 'bytes' });
        await new Promise((resolve) => {
          const file = fs.createReadStream(spool.file);
          file.on('error', () => { res.destroy(); resolve(); });
          res.on('close', resolve);
          file.pipe(res);
        });
        return;
      }
      await this.service.warm(e);
      await this.writeWhole(e, res);
    });
  }

  // Writes the whole stream of a succeeded execution to its spool, for no client.
  async respool(id) {
    const e = this.service.executions.get(id);
    if (!e || e.reportedState() !== 'SUCCEEDED') return;
    await this.service.reading(e, async () => {
      if (this.spools.has(id)) return;
      if (this.writing.has(id)) {
        await this.writing.get(id);
        return;
      }
      await this.service.warm(e);
      await this.writeWhole(e, null).catch(() => {});
    });
  }

  // Ends the answers being written: their streams stop at their next batch.
  halt() {
    for (const body of this.bodies) {
      body.gone = true;
      body.unblock();
    }
  }

  // Drops an execution's spool.
  forget(id) {
    this.stopped.delete(id);
    const spool = this.spools.get(id);
    this.spools.delete(id);
    if (spool) fs.rmSync(spool.file, { force: true });
  }

  writeWhole(e, res) { return this.service.track(this.writeSpool(e, res)); }

  async writeSpool(e, res) {
    const { schema, specs } = this.schemaOf(e);
    // Texts are made only for the columns that carry DuckDB's text of their values, from the whole
    // result: such a stream starts when the query has ended.
    if (specs && specs.some((s) => s.duckText)) {
      await e.whenFinished();
      e.checkSucceeded();
      await e.makeTexts(this.service.instance);
    }
    // Written under a name of its own and renamed when whole, so that a spool is only ever complete.
    const file = path.join(this.dir, `${e.id}.arrows`);
    const part = `${file}.${++this.written}.part`;
    let done;
    const writing = new Promise((resolve) => { done = resolve; });
    this.writing.set(e.id, writing);
    const fd = fs.openSync(part, 'w');
    let written = null;
    try {
      written = await this.writeBatches(e, res, schema, specs, fd);
    } finally {
      fs.closeSync(fd);
      // A stream whose client went away is not read further, so that a result nobody reads does
      // not stay in memory: its spool, short of its end, goes, and a range asked later writes it
      // again.
      if (written === null || written.stopped) {
        fs.rmSync(part, { force: true });
        if (written !== null) {
          this.stopped.add(e.id);
          e.left = true;
        }
      } else {
        this.stopped.delete(e.id);
        fs.renameSync(part, file);
        this.spools.set(e.id, { file, size: written.size });
      }
      if (this.writing.get(e.id) === writing) this.writing.delete(e.id);
      done();
    }
    if (res !== null && !written.gone) res.end();
  }

  async writeBatches(e, res, schema, specs, fd) {
    // No client (res null): the stream is only spooled.
    if (res !== null) res.writeHead(200, { 'content-type': MEDIA_TYPE, 'accept-ranges': 'bytes' });
    const spool = new SpoolWriter(fd);
    const body = new BodyWriter(res, spool);
    // A service that stops ends its streams, also one waiting for its client.
    body.halted = () => this.service.stopping === true;
    this.bodies.add(body);
    try {
      const job = this.workers !== null && specs !== null && specs.length > 0 && specs.every((s) => rawItemBytes(s) > 0)
        ? this.workers.job((bytes, release) => body.push(bytes, release)) : null;
      await (job !== null ? this.writeOnWorker(e, schema, specs, job, spool, body) : this.writeHere(e, schema, specs, body, spool));
      body.flush();
    } finally {
      // Every write begun ends before the file is closed, also when the stream failed.
      this.bodies.delete(body);
      await spool.settled();
    }
    spool.check();
    return { size: spool.size, gone: body.gone, stopped: body.stopped };
  }

  // The stream built on this thread.
  async writeHere(e, schema, specs, body, spool) {
    const writer = new A.RecordBatchStreamWriter();
    const out = writer.toNodeStream();
    body.onBlocked = () => out.pause();
    body.onReady = () => out.resume();
    // A view, not a copy: the writer hands out buffers that nothing changes afterwards, and they are
    // sent and spooled as they are.
    out.on('data', (c) => body.push(Buffer.from(c.buffer, c.byteOffset, c.byteLength)));
    const ended = new Promise((resolve) => out.on('end', resolve));
    writer.reset(undefined, schema);
    // The schema goes out at once, so that a reader sees the stream begin while the first batch is
    // still built.
    await new Promise((r) => setImmediate(r));
    body.flush();
    for await (const batch of this.batches(e, schema, specs)) {
      if (body.stop()) break;
      writer.write(batch);
      // Let the bytes flow, and wait while the client or the spool is behind.
      await new Promise((r) => setImmediate(r));
      while (out.isPaused() && !body.gone) await new Promise((r) => setTimeout(r, 2));
      await spool.caughtUp();
    }
    writer.finish();
    writer.close();
    await ended;
  }

  // The stream built on a worker thread from the raw bytes of each chunk, sent as the query yields
  // them; this thread only reads the chunks and sends the bytes that come back. No more than
  // AHEAD_CHUNKS chunks wait for the worker, and none is sent while the client or the spool is behind.
  async writeOnWorker(e, schema, specs, job, spool, body) {
    let ended = false;
    try {
      // The schema is sent from here, at once: the stream begins while the query runs, however busy
      // the worker's thread is.
      const head = new A.RecordBatchStreamWriter();
      head.reset(undefined, schema);
      const start = head.toUint8Array(true);
      body.push(Buffer.from(start.buffer, start.byteOffset, start.byteLength));
      body.flush();
      job.start(e.columns, this.batchRows, start.byteLength);
      for await (const chunk of ResultStream.chunksOf(e)) {
        if (body.stop()) return;
        job.send(chunk, specs);
        // A turn of the event loop between chunks: the query's next chunk is made only once this
        // thread has taken the last one, so a run of chunks sent back to back (those that came
        // while the client was still polling) would hold the query up.
        await new Promise((resolve) => setImmediate(resolve));
        for (;;) {
          job.check();
          if (body.blocked) await body.ready();
          else if (job.sent - job.built > AHEAD_CHUNKS) await job.changed();
          else break;
        }
        await spool.caughtUp();
      }
      await job.end();
      ended = true;
    } finally {
      // A stream given up (its query failed, or the worker did) leaves the worker part-way: stopped.
      if (!ended) job.abandon();
    }
  }
}

// Chunks (2,048 rows each) that may wait for a stream's worker.
const AHEAD_CHUNKS = 64;

let workers = null;
// The worker threads shared by every result stream of the process, started when the first is made.
function sharedWorkers() {
  if (workers === null) workers = new BatchWorkers();
  return workers;
}

// An answer's body and its spool, written together: pieces gathered to 64 KiB, then sent as they are
// and spooled. A piece pushed with a release has it called once nothing reads the piece any more: once
// it has been both sent (or the client has gone) and spooled, or at once when it was copied into a
// larger piece. `blocked` while the client has not taken what was sent (onBlocked and onReady are told
// when that changes); a client that went away stops the sending, never the spooling, so that the
// stream can still be resumed.
class BodyWriter {
  constructor(res, spool) {
    this.res = res;
    this.spool = spool;
    this.pending = [];
    this.pendingBytes = 0;
    // Without a client the stream is spooled whole; with one, it stops once the client has gone.
    this.gone = res === null;
    this.spoolOnly = res === null;
    this.stopped = false;
    this.blocked = false;
    this.waiters = [];
    this.onBlocked = null;
    this.onReady = null;
    this.releases = new Map(); // pending piece -> its release
    this.halted = () => false;
    if (res !== null) {
      res.on('close', () => {
        this.gone = true;
        this.unblock();
      });
    }
  }

  // Whether the stream stops here: its client went away.
  stop() {
    if ((this.gone && !this.spoolOnly) || this.halted()) this.stopped = true;
    return this.stopped;
  }

  push(buffer, release = null) {
    if (release !== null) this.releases.set(buffer, release);
    this.pending.push(buffer);
    this.pendingBytes += buffer.byteLength;
    if (this.pendingBytes >= 64 * 1024) this.flush();
  }

  flush() {
    if (this.pendingBytes === 0) return;
    const pieces = coalesce(this.pending);
    // Each released piece sent as it is waits for its spool write and, while the client is there, its
    // send; one joined into a larger piece is no longer read.
    const done = new Map();
    const sentAsIs = new Set(pieces);
    for (const buffer of this.pending) {
      const release = this.releases.get(buffer);
      if (release === undefined) continue;
      this.releases.delete(buffer);
      if (!sentAsIs.has(buffer)) {
        release();
        continue;
      }
      let waits = this.gone ? 1 : 2;
      done.set(buffer, () => { if (--waits === 0) release(); });
    }
    this.pending = [];
    this.pendingBytes = 0;
    const spooled = this.spool.write(pieces);
    if (done.size > 0) spooled.then(() => { for (const d of done.values()) d(); });
    if (this.gone) return;
    // The pieces go out as they are, without joining them into one block.
    if (!writePieces(this.res, pieces, done) && !this.gone && !this.blocked) {
      this.blocked = true;
      if (this.onBlocked) this.onBlocked();
      this.res.once('drain', () => this.unblock());
    }
  }

  unblock() {
    this.blocked = false;
    if (this.onReady) this.onReady();
    for (const w of this.waiters.splice(0)) w();
  }

  // Resolves once the client takes more, or has gone away.
  ready() {
    return this.blocked ? new Promise((resolve) => this.waiters.push(resolve)) : Promise.resolve();
  }
}

// Writes pieces of an answer's body; corked where the answer allows it, so that the socket takes them in one
// write. True when the answer takes more at once. `sent` (optional): for some pieces, what to call once
// the answer is done with them (written, or failed).
function writePieces(res, pieces, sent = null) {
  const cork = pieces.length > 1 && typeof res.cork === 'function';
  if (cork) res.cork();
  let ready = true;
  for (const piece of pieces) {
    const then = sent !== null ? sent.get(piece) : undefined;
    ready = then === undefined ? res.write(piece) : res.write(piece, () => then());
  }
  if (cork) res.uncork();
  return ready;
}

// Byte buffers as the pieces to send: small neighbours (message headers, padding) joined into one,
// large ones (a column's values) left as they are.
const SMALL_PIECE = 16 * 1024;
function coalesce(buffers) {
  const pieces = [];
  let run = [];
  let runBytes = 0;
  const close = () => {
    if (run.length === 0) return;
    pieces.push(run.length === 1 ? run[0] : Buffer.concat(run, runBytes));
    run = [];
    runBytes = 0;
  };
  for (const b of buffers) {
    if (b.length >= SMALL_PIECE) {
      close();
      pieces.push(b);
    } else {
      run.push(b);
      runBytes += b.length;
      if (runBytes >= SMALL_PIECE) close();
    }
  }
  close();
  return pieces;
}

// The spool file written in order by the thread pool, off the thread that builds and sends the
// batches. At most SPOOL_BEHIND bytes wait for it before the writer is held back (caughtUp); the
// first failure is thrown by check().
const SPOOL_BEHIND = 8 * 1024 * 1024;
class SpoolWriter {
  constructor(fd) {
    this.fd = fd;
    this.size = 0;     // bytes handed to the spool
    this.behind = 0;   // of them, bytes not yet written
    this.failure = null;
    this.last = Promise.resolve();
  }

  write(pieces) {
    const at = this.size;
    const bytes = pieces.reduce((n, p) => n + p.length, 0);
    this.size += bytes;
    this.behind += bytes;
    this.last = this.last.then(() => this.failure === null && writeAll(this.fd, pieces, at)).catch((err) => {
      if (this.failure === null) this.failure = err;
    }).finally(() => { this.behind -= bytes; });
    // Settles once this write has ended, whole or failed.
    return this.last;
  }

  async caughtUp() {
    while (this.behind > SPOOL_BEHIND && this.failure === null) await this.last;
  }

  settled() { return this.last; }

  check() {
    if (this.failure !== null) throw this.failure;
  }
}

// Writes every byte of `pieces` at `position` of the file, short writes continued.
async function writeAll(fd, pieces, position) {
  let left = pieces;
  let at = position;
  while (left.length > 0) {
    const written = await new Promise((resolve, reject) => {
      fs.writev(fd, left, at, (err, n) => (err ? reject(err) : resolve(n)));
    });
    if (written <= 0) throw new Error('the result stream spool took no bytes');
    at += written;
    let skip = written;
    while (left.length > 0 && skip >= left[0].length) {
      skip -= left[0].length;
      left = left.slice(1);
    }
    if (skip > 0) left = [left[0].subarray(skip), ...left.slice(1)];
  }
}

module.exports = { ResultStream, writePieces };
