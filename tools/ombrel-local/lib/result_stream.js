'use strict';
// The Arrow IPC result stream: GET /query-executions/<id>/result-stream. A succeeded execution's
// rows are written as record batches (at most `batchRows` rows each) while the answer goes out, and
// spooled under the state directory; once spooled, "range: bytes=N-" answers the rest from byte N.
const fs = require('fs');
const path = require('path');
const A = require('apache-arrow');

const PATH_RE = /^\/query-executions\/([^/?]+)\/result-stream(\?.*)?$/;
const MEDIA_TYPE = 'application/vnd.apache.arrow.stream';

// Two's complement little-endian 128-bit words of a scaled decimal.
function putDecimal(words, i, value) {
  let v = BigInt.asUintN(128, value);
  for (let k = 0; k < 4; k++) {
    words[i * 4 + k] = Number(v & 0xffffffffn);
    v >>= 32n;
  }
}

const INTS = {
  TINYINT: [A.Int8, Int8Array], SMALLINT: [A.Int16, Int16Array], INTEGER: [A.Int32, Int32Array],
  UTINYINT: [A.Uint8, Uint8Array], USMALLINT: [A.Uint16, Uint16Array], UINTEGER: [A.Uint32, Uint32Array],
};

// The nearest Arrow type of a DuckDB type text, and how a column of values becomes its data.
function arrowColumn(duck) {
  const t = duck.toUpperCase();
  const dec = /^DECIMAL\((\d+),\s*(\d+)\)$/.exec(t);
  if (dec) {
    const type = new A.Decimal(Number(dec[2]), Number(dec[1]), 128);
    return { type, data: (values) => {
      const words = new Uint32Array(values.length * 4);
      const valid = values.map((v) => v !== null && v !== undefined);
      values.forEach((v, i) => { if (valid[i]) putDecimal(words, i, BigInt(v.value)); });
      return { values: words, valid };
    } };
  }
  if (INTS[t]) {
    const [Type, Arr] = INTS[t];
    return { type: new Type(), data: (values) => fixed(values, Arr, Number) };
  }
  if (t === 'BIGINT') return { type: new A.Int64(), data: (values) => fixed(values, BigInt64Array, BigInt) };
  if (t === 'UBIGINT') return { type: new A.Uint64(), data: (values) => fixed(values, BigUint64Array, BigInt) };
  if (t === 'DOUBLE') return { type: new A.Float64(), data: (values) => fixed(values, Float64Array, Number) };
  if (t === 'FLOAT') return { type: new A.Float32(), data: (values) => fixed(values, Float32Array, Number) };
  if (t === 'DATE') return { type: new A.DateDay(), data: (values) => fixed(values, Int32Array, (v) => v.days) };
  if (t === 'TIMESTAMP') {
    return { type: new A.TimestampMicrosecond(), data: (values) => fixed(values, BigInt64Array, (v) => BigInt(v.micros)) };
  }
  if (t === 'BOOLEAN') return { type: new A.Bool(), data: null };
  if (t === 'BLOB') return { type: new A.Binary(), data: null, convert: (v) => Buffer.from(v.bytes) };
  if (t === 'VARCHAR') return { type: new A.Utf8(), data: null };
  // Every type without a nearer Arrow type: DuckDB's own text of the value.
  return { type: new A.Utf8(), data: null, duckText: true };
}

function fixed(values, Arr, convert) {
  const out = new Arr(values.length);
  const valid = values.map((v) => v !== null && v !== undefined);
  values.forEach((v, i) => { if (valid[i]) out[i] = convert(v); });
  return { values: out, valid };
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

class ResultStream {
  constructor(service, { stateDir, batchRows, invalidRequest }) {
    this.service = service;
    this.invalidRequest = invalidRequest;
    this.dir = path.join(stateDir, 'result-streams');
    fs.mkdirSync(this.dir, { recursive: true });
    this.batchRows = batchRows;
    this.spools = new Map(); // execution id -> { file, size } once complete
  }

  static claims(method, target) {
    return method === 'GET' && PATH_RE.test(target);
  }

  schemaOf(e) {
    if (e.statementType === 'DML' && e.substatementType !== 'SELECT') {
      return { schema: new A.Schema([new A.Field('Count', new A.Int64(), true)]), specs: null };
    }
    const specs = e.columns.map((c) => ({ ...arrowColumn(c.duck || c.type), column: c }));
    const fields = specs.map((s) => new A.Field(s.column.name, s.type, true, new Map([
      ['OMBREL:type_details', s.column.duck || s.column.type],
      ['OMBREL:type_precision', String(s.column.precision)],
      ['OMBREL:type_scale', String(s.column.scale)],
    ])));
    return { schema: new A.Schema(fields), specs };
  }

  // The batches of an execution, made as they are written.
  * batches(e, schema, specs) {
    if (specs === null) {
      const count = A.makeVector(BigInt64Array.from([BigInt(e.updateCount)]));
      yield new A.RecordBatch(schema, A.makeData({ type: new A.Struct(schema.fields), length: 1,
        nullCount: 0, children: [count.data[0]] }));
      return;
    }
    if (specs.length === 0) return;
    let first = 0;  // the result row of the chunk's first row
    for (const chunk of e.chunks) {
      const columns = chunk.getColumns();
      for (let start = 0; start < chunk.rowCount; start += this.batchRows) {
        const end = Math.min(chunk.rowCount, start + this.batchRows);
        const texts = specs.some((s) => s.duckText) ? [] : null;
        if (texts) for (let r = start; r < end; r++) texts.push(e.texts.row(first + r));
        const children = specs.map((s, k) => vectorOf(s, s.duckText ? texts.map((row) => row[k])
          : columns[k].slice(start, end)).data[0]);
        yield new A.RecordBatch(schema, A.makeData({ type: new A.Struct(schema.fields), length: end - start,
          nullCount: 0, children }));
      }
      first += chunk.rowCount;
    }
  }

  async handle(req, res, target) {
    const id = decodeURIComponent(PATH_RE.exec(target)[1]);
    const range = req.headers.range;
    if (range !== undefined) {
      const m = /^bytes=(\d+)-$/.exec(String(range).trim());
      const spool = this.spools.get(id);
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
      fs.createReadStream(spool.file, { start }).pipe(res);
      return;
    }
    const e = await this.service.finishedExecution(id);
    await this.writeWhole(e, res);
  }

  async writeWhole(e, res) {
    const { schema, specs } = this.schemaOf(e);
    if (specs && specs.some((s) => s.duckText)) await e.makeTexts(this.service.instance);
    const file = path.join(this.dir, `${e.id}.arrows`);
    const fd = fs.openSync(file, 'w');
    res.writeHead(200, { 'content-type': MEDIA_TYPE, 'accept-ranges': 'bytes' });
    const writer = new A.RecordBatchStreamWriter();
    const out = writer.toNodeStream();
    let pending = [];
    let pendingBytes = 0;
    let size = 0;
    let gone = false;
    res.on('close', () => { gone = true; out.resume(); });
    const flush = () => {
      if (pendingBytes === 0) return;
      const buf = Buffer.concat(pending, pendingBytes);
      pending = [];
      pendingBytes = 0;
      fs.writeSync(fd, buf);
      size += buf.length;
      if (!gone && !res.write(buf)) {
        out.pause();
        res.once('drain', () => out.resume());
      }
    };
    out.on('data', (c) => {
      pending.push(Buffer.from(c));
      pendingBytes += c.byteLength;
      if (pendingBytes >= 64 * 1024) flush();
    });
    const ended = new Promise((resolve) => out.on('end', resolve));
    writer.reset(undefined, schema);
    for (const batch of this.batches(e, schema, specs)) {
      writer.write(batch);
      // Let the bytes flow, and wait while the client is behind.
      await new Promise((r) => setImmediate(r));
      while (out.isPaused() && !gone) await new Promise((r) => setTimeout(r, 2));
    }
    writer.finish();
    writer.close();
    await ended;
    flush();
    fs.closeSync(fd);
    // Spooled whole even when the client went away, so that it can resume.
    this.spools.set(e.id, { file, size });
    if (!gone) res.end();
  }
}

module.exports = { ResultStream };
