'use strict';
// The emulator's own time to produce a whole result, without HTTP or a
// client: the query run on its DuckDB, the values' texts made, and every
// page (GetQueryResults, 1000 rows each), every batch line of the stream,
// every record batch of the Arrow stream or the whole CSV result object
// made, as the service does for a reader. Prints one JSON line per route.
//
//   node emulator_produce.js SQL [arrow,pages,stream,csv]
const fs = require('fs');
const os = require('os');
const path = require('path');
const lib = path.join(__dirname, '..', '..', 'tools', 'ombrel-local', 'lib');
const { OmbrelService } = require(path.join(lib, 'ombrel.js'));
const { resultObject } = require(path.join(lib, 'bucket_results.js'));

async function produce(service, sql, workgroup, route) {
  const start = process.hrtime.bigint();
  const { QueryExecutionId: id } = await service.startQuery({ QueryString: sql, WorkGroup: workgroup });
  let bytes = 0;
  let token;
  if (route === 'arrow' || route === 'csv') {
    // The Arrow stream is served from the query's first chunks; a result object once it has ended.
    const e = await (route === 'arrow' ? service.servableExecution(id) : service.finishedExecution(id));
    if (route === 'csv') {
      bytes = (await resultObject(e, service.instance)).length;
    } else {
      // A client that takes every byte at once.
      const sink = { on() {}, once() {}, writeHead() {}, write(b, sent) { bytes += b.length; if (sent) sent(); return true; }, end() {} };
      await service.resultStream.writeWhole(e, sink);
    }
  } else if (route === 'pages') {
    do {
      const input = { QueryExecutionId: id, MaxResults: 1000 };
      if (token !== undefined) input.NextToken = token;
      const page = await service.getQueryResults(input);
      // The page's pieces as they are sent, not joined.
      bytes += page.byteLength;
      const last = page.parts[page.parts.length - 1];
      const m = /"NextToken":"([^"]*)"\}$/.exec(last.slice(-64).toString());
      token = m ? m[1] : undefined;
    } while (token !== undefined);
  } else {
    const sink = {
      destroyed: false, writeHead() {}, once() {}, write(t) { bytes += t.length; if (typeof t === 'string') this.last = t; return true; },
      end(t) { bytes += t.length; this.ended = t; },
    };
    do {
      const params = new URLSearchParams({ QueryExecutionId: id, MaxResults: '100000' });
      if (token !== undefined) params.set('NextToken', token);
      sink.ended = '';
      await service.stream(sink, params);
      const m = /(tok-\d+)\n$/.exec(sink.ended);
      token = m ? m[1] : undefined;
    } while (token !== undefined);
  }
  return { route, bytes, seconds: Number(process.hrtime.bigint() - start) / 1e9 };
}

async function main() {
  const sql = process.argv[2];
  // The Arrow result stream keeps its files in a state folder; a temporary one serves here.
  const stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrel-produce-'));
  const service = new OmbrelService({ keys: {}, region: 'us-east-1', workgroups: { primary: 'duckdb', v3: 'v3' },
    stateDir });
  await service.start();
  process.on('exit', () => fs.rmSync(stateDir, { recursive: true, force: true }));
  const cpuStart = process.cpuUsage();
  // The routes named by the second argument (all when absent), each with its work group.
  const chosen = process.argv[3] ? process.argv[3].split(',') : null;
  for (const [workgroup, route] of [['primary', 'arrow'], ['primary', 'pages'], ['v3', 'stream'], ['v3', 'csv']]) {
    if (chosen !== null && !chosen.includes(route)) continue;
    const result = await produce(service, sql, workgroup, route);
    process.stdout.write(JSON.stringify(result) + '\n');
  }
  const cpu = process.cpuUsage(cpuStart);
  fs.rmSync(stateDir, { recursive: true, force: true });
  process.stdout.write(JSON.stringify({ cpu_seconds: (cpu.user + cpu.system) / 1e6 }) + '\n');
}
main().catch((e) => {
  process.stdout.write(`error ${e.stack || e}\n`);
  process.exit(1);
});
