'use strict';
// The emulator's process stops within its bound whatever runs: SIGTERM or SIGINT while the results
// that clients left after their first rows are being drained into the result store ends the process
// within 5 s with status 0, and nothing is written into its state folder afterwards.
//
// Environment: OMBREL_SOURCE_DIR (the project).
const test = require('node:test');
const assert = require('node:assert');
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');

const SOURCE = process.env.OMBREL_SOURCE_DIR || path.join(__dirname, '..', '..', '..');
const TOOL = path.join(SOURCE, 'tools', 'ombrel-local');
const { ALGORITHM, TERMINATOR, sha256Hex, hmac, canonicalPath, canonicalQuery } =
  require(path.join(TOOL, 'lib', 'signature.js'));

const REGION = 'us-east-1';
const STOP_BOUND_MS = 5000;

// A query-service request signed as a client signs it.
function signedPost(port, key, operation, input) {
  const body = Buffer.from(JSON.stringify(input));
  const date = new Date().toISOString().replace(/[-:]/g, '').replace(/\.\d+/, '');
  const day = date.slice(0, 8);
  const headers = { host: `127.0.0.1:${port}`, 'x-nvz-date': date, 'x-nvz-target': `NorvexOmbrel.${operation}`,
    'content-type': 'application/x-nvz-json-1.1', 'x-nvz-content-sha256': sha256Hex(body) };
  const names = Object.keys(headers).sort();
  const canonical = ['POST', canonicalPath('/'), canonicalQuery(''), names.map((n) => `${n}:${headers[n]}\n`).join(''),
    names.join(';'), sha256Hex(body)].join('\n');
  const scope = `${day}/${REGION}/ombrel/${TERMINATOR}`;
  const toSign = [ALGORITHM, date, scope, sha256Hex(Buffer.from(canonical, 'latin1'))].join('\n');
  let k = Buffer.from('NVX4' + key.secret, 'utf8');
  for (const part of [day, REGION, 'ombrel', TERMINATOR]) k = hmac(k, part);
  const signature = crypto.createHmac('sha256', k).update(toSign, 'utf8').digest('hex');
  headers.authorization = `${ALGORITHM} Credential=${key.id}/${scope}, SignedHeaders=${names.join(';')}, ` +
    `Signature=${signature}`;
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method: 'POST', path: '/', headers }, (res) => {
      const parts = [];
      res.on('data', (b) => parts.push(b));
      res.on('end', () => {
        const answer = JSON.parse(Buffer.concat(parts).toString() || '{}');
        if (res.statusCode !== 200) reject(new Error(`${operation}: ${res.statusCode} ${JSON.stringify(answer)}`));
        else resolve(answer);
      });
    });
    req.on('error', reject);
    req.end(body);
  });
}

// The emulator as the tests start it, in a folder of its own: { child, ports, key, stateDir, exited }.
async function startEmulator(work) {
  const key = { id: 'NVXT' + crypto.randomBytes(8).toString('hex').toUpperCase(), secret: crypto.randomBytes(24).toString('base64') };
  const keys = path.join(work, 'keys.json');
  fs.writeFileSync(keys, JSON.stringify({ accessKeyId: key.id, secretAccessKey: key.secret }), { mode: 0o600 });
  const stateDir = path.join(work, 'state');
  const child = spawn('node', [path.join(TOOL, 'main.js'), '--state-dir', stateDir, '--keys', keys,
    '--workgroup', 'primary=duckdb', '--workgroup', 'v3=v3'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal, at: Date.now() })));
  const line = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (b) => {
      text += b;
      if (text.includes('\n')) resolve(text.split('\n')[0]);
    });
    child.once('exit', () => reject(new Error(`the emulator ended before it started: ${text}`)));
  });
  return { child, ports: JSON.parse(line), key, stateDir, exited };
}

// Every file under `dir` with its size and change time, to see what changed.
function snapshot(dir) {
  const out = new Map();
  const walk = (d) => {
    let entries;
    try {
      entries = fs.readdirSync(d, { withFileTypes: true });
    } catch (err) {
      return;
    }
    for (const entry of entries) {
      const p = path.join(d, entry.name);
      if (entry.isDirectory()) walk(p);
      else {
        try {
          const s = fs.statSync(p);
          out.set(p, `${s.size}:${s.mtimeMs}`);
        } catch (err) {
          // Gone meanwhile.
        }
      }
    }
  };
  walk(dir);
  return out;
}

// Leaves results after their first page, on the pages and the JSON-lines work groups (each goes into
// the result store once its client has gone; a stop that waited for them, or folded what they wrote
// into the store's files, took some 10 s), then sends `signal`: ends once the process has.
async function leaveThenStop(signal) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrel-stop-'));
  let emulator = null;
  try {
    emulator = await startEmulator(work);
    const { ports, key } = emulator;
    const call = (operation, input) => signedPost(ports.http, key, operation, input);
    for (let k = 0; k < 8; k++) {
      const sql = `SELECT i, md5(i::VARCHAR) || md5((i + ${k})::VARCHAR) AS s FROM range(0, 3000000) t(i) ORDER BY i`;
      const { QueryExecutionId: id } = await call('StartQueryExecution', { QueryString: sql,
        WorkGroup: k % 2 ? 'v3' : 'primary' });
      // As a driver polls, if more often.
      for (let state = ''; state !== 'SUCCEEDED';) {
        state = (await call('GetQueryExecution', { QueryExecutionId: id })).QueryExecution.Status.State;
        assert.ok(state === 'SUCCEEDED' || state === 'RUNNING' || state === 'QUEUED', `query ${k}: ${state}`);
        if (state !== 'SUCCEEDED') await new Promise((r) => setTimeout(r, 20));
      }
      const page = await call('GetQueryResults', { QueryExecutionId: id, MaxResults: 10 });
      assert.strictEqual(page.ResultSet.Rows.length, 10);
    }
    const sent = Date.now();
    emulator.child.kill(signal);
    const { code, signal: ended, at } = await emulator.exited;
    const tookMs = at - sent;
    console.log(`# ${signal}: the process ended ${tookMs} ms after the signal, status ${code}`);
    assert.strictEqual(ended, null, `ended by ${ended}`);
    assert.strictEqual(code, 0);
    assert.ok(tookMs < STOP_BOUND_MS, `the process took ${tookMs} ms to stop`);
    // Nothing writes into the state folder once the process has gone (a write of an engine's own
    // thread would show a while later).
    const before = snapshot(emulator.stateDir);
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepStrictEqual(snapshot(emulator.stateDir), before);
  } finally {
    if (emulator !== null && emulator.child.exitCode === null && emulator.child.signalCode === null) {
      emulator.child.kill('SIGKILL');
      await emulator.exited;
    }
    fs.rmSync(work, { recursive: true, force: true });
  }
}

// The two signals side by side, each with an emulator of its own: the stop's bound holds on a busy
// machine too.
test('SIGTERM and SIGINT while the results that clients left are drained end the process within its bound',
  { concurrency: 2 }, async (t) => {
    await Promise.all(['SIGTERM', 'SIGINT'].map((signal) => t.test(signal, () => leaveThenStop(signal))));
  });
