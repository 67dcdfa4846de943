'use strict';
// Work groups whose results land in the customer's bucket: `--workgroup NAME=ENGINE@zib://BUCKET/PREFIX/`.
// Such a work group reports managed results off and its output location; before a query of it
// succeeds, its rows are written into the object store as "<PREFIX><id>.csv" (a header row, every
// non-null value double-quoted with quotes doubled, NULL empty) or, for utility statements,
// "<PREFIX><id>.txt" (tab-separated, no header), beside "<key>.metadata" (the column records).
// A StartQueryExecution's "ResultConfiguration"."OutputLocation" wins over the work group's.

const fs = require('fs');
const path = require('path');
const { duckdbCsv, csvSelect, CSV_COPY } = require('./texts');
const { ResultStore } = require('./result_store');

// "ENGINE@zib://BUCKET/PREFIX/" -> [engine, location or null].
function splitWorkgroupValue(value) {
  const at = value.indexOf('@');
  if (at < 0) return [value, null];
  const location = value.slice(at + 1);
  if (!/^zib:\/\/[^/]+\/.*$/.test(location)) throw new Error(`--workgroup ...@${location}: use zib://BUCKET/PREFIX/`);
  return [value.slice(0, at), location];
}

function csvValue(v) {
  return v === null || v === undefined ? '' : '"' + String(v).replace(/"/g, '""') + '"';
}

function varint(n) {
  const out = [];
  let v = BigInt.asUintN(64, BigInt(n));
  do {
    let b = Number(v & 0x7fn);
    v >>= 7n;
    if (v) b |= 0x80;
    out.push(b);
  } while (v);
  return Buffer.from(out);
}

function field(tag, bytes) {
  return Buffer.concat([Buffer.from([tag]), varint(bytes.length), bytes]);
}

// The metadata object: a leading field naming the query, then one record per column with its
// catalog, name, label, type, precision, scale, nullability and case sensitivity (fields 1, 4-10).
function metadataObject(e) {
  const parts = [field(0x0a, Buffer.from(e.id))];
  for (const c of e.columns) {
    const record = Buffer.concat([
      field(0x0a, Buffer.from('hive')), field(0x22, Buffer.from(c.name)), field(0x2a, Buffer.from(c.name)),
      field(0x32, Buffer.from(c.type)), Buffer.concat([Buffer.from([0x38]), varint(c.precision)]),
      Buffer.concat([Buffer.from([0x40]), varint(c.scale)]), Buffer.from([0x48, 0x01]),
      Buffer.from([0x50, c.caseSensitive ? 1 : 0]),
    ]);
    parts.push(field(0x22, record));
  }
  return Buffer.concat(parts);
}

// The result object of a finished execution, as the pieces to write one after another. A query's CSV rows are written by
// DuckDB from the result's own chunks, so a large object costs no JavaScript work per value; the
// short tab-separated texts of utility statements are joined here.
async function resultObjectParts(e, instance, store = null, { priority } = {}) {
  if (e.statementType === 'UTILITY') {
    await e.makeTexts(instance);
    await e.texts.ensure(0, e.rowCount);
    const lines = [];
    for (let i = 0; i < e.rowCount; i++) lines.push(e.texts.row(i).map((v) => (v === null ? '' : v)).join('\t') + '\n');
    return [Buffer.from(lines.join(''))];
  }
  const header = Buffer.from(e.columns.map((c) => csvValue(c.name)).join(',') + '\n');
  const types = e.columns.map((c) => c.duck);
  if (e.cold() && e.stored && store !== null) {
    // A large result went into the result store as its query read it: its rows are written from there,
    // into a file that the object store takes as it is.
    fs.mkdirSync(store.scratchDir, { recursive: true });
    const dir = fs.mkdtempSync(path.join(store.scratchDir, 'ombrel-object-'));
    const file = path.join(dir, 'rows');
    try {
      await store.copyTo(e.id, csvSelect(e.engine, types), CSV_COPY, file, await e.settingsOf(instance), { priority });
    } catch (err) {
      fs.rmSync(dir, { recursive: true, force: true });
      throw err;
    }
    return [header, { file, remove: dir }];
  }
  return [header, await duckdbCsv(await e.settingsOf(instance), e.engine, types, e.chunks,
    store !== null ? store.scratchDir : undefined)];
}

// The result object as one buffer.
async function resultObject(e, instance, store = null) {
  const parts = await resultObjectParts(e, instance, store);
  return Buffer.concat(parts.map((p) => (Buffer.isBuffer(p) ? p : readPart(p))));
}

function readPart({ file, remove }) {
  try {
    return fs.readFileSync(file);
  } finally {
    fs.rmSync(remove, { recursive: true, force: true });
  }
}

function splitLocation(location) {
  const rest = location.slice('zib://'.length);
  const slash = rest.indexOf('/');
  return [rest.slice(0, slash), rest.slice(slash + 1)];
}

// Hooks the work groups' locations into the query service and its object store.
function installBucketResults(ombrel, objects, locations) {
  if (objects === null || Object.keys(locations).length === 0) return;

  const getWorkGroup = ombrel.getWorkGroup.bind(ombrel);
  ombrel.getWorkGroup = (input) => {
    const out = getWorkGroup(input);
    const location = locations[out.WorkGroup.Name];
    if (location) {
      out.WorkGroup.Configuration.ManagedQueryResultsConfiguration = { Enabled: false };
      out.WorkGroup.Configuration.ResultConfiguration = { OutputLocation: location };
    }
    return out;
  };

  const startQuery = ombrel.startQuery.bind(ombrel);
  ombrel.startQuery = (input) => {
    const out = startQuery(input);
    const e = ombrel.executions.get(out.QueryExecutionId);
    const configured = locations[e.workgroup];
    const given = input.ResultConfiguration && input.ResultConfiguration.OutputLocation;
    if (!configured || e.finished()) return out;
    let prefix = typeof given === 'string' && given !== '' ? given : configured;
    if (!/^zib:\/\/[^/]+\//.test(prefix)) prefix = configured;
    if (!prefix.endsWith('/')) prefix += '/';
    const ext = e.statementType === 'UTILITY' ? '.txt' : '.csv';
    e.outputLocation = prefix + e.id + ext;
    const finish = e.finish.bind(e);
    e.finish = (state) => {
      if (state !== 'SUCCEEDED' || e.finished() || e.columns.length === 0) {
        finish(state);
        return;
      }
      // The objects are in place before the query reports success; the copy of a client that is there
      // goes before the store's drains for clients that have gone.
      const priority = ombrel.policy.live(e) ? ResultStore.CLIENT : ResultStore.DRAIN;
      const writing = resultObjectParts(e, ombrel.instance, ombrel.store, { priority }).then((body) => {
        const [bucket, key] = splitLocation(e.outputLocation);
        // An object store that takes only whole bodies gets one.
        if (typeof objects.putParts === 'function') objects.putParts(bucket, key, body);
        else objects.put(bucket, key, Buffer.concat(body.map((p) => (Buffer.isBuffer(p) ? p : readPart(p)))));
        objects.put(bucket, key + '.metadata', metadataObject(e));
        finish('SUCCEEDED');
      }).catch((err) => {
        e.error = { ErrorCategory: 1, ErrorType: 1000, ErrorMessage: `Writing the result object failed: ${err.message}` };
        finish('FAILED');
      });
      if (typeof ombrel.track === 'function') ombrel.track(writing);
    };
    return out;
  };

  const getQueryExecution = ombrel.getQueryExecution.bind(ombrel);
  ombrel.getQueryExecution = (input) => {
    const out = getQueryExecution(input);
    const e = ombrel.executions.get(out.QueryExecution.QueryExecutionId);
    if (e && e.outputLocation) out.QueryExecution.ResultConfiguration = { OutputLocation: e.outputLocation };
    return out;
  };
}

module.exports = { splitWorkgroupValue, installBucketResults, metadataObject, resultObject };
