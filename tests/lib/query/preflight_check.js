// Runs each query and its metadata preflight text in a real DuckDB: the
// preflight must return no rows and the query's column names and types.
//
// Usage: NODE_PATH=<folder holding @duckdb/node-api> node preflight_check.js cases.json
// cases.json: [{"query": "...", "preflight": "..."}]
// Exit status: 0 all passed, 1 some failed, 2 the check could not run.
'use strict';

const fs = require('fs');

let duckdb;
try {
  duckdb = require('@duckdb/node-api');
} catch (e) {
  console.error(`cannot load @duckdb/node-api (${e.message})`);
  process.exit(2);
}

function shape(reader) {
  return JSON.stringify({names: reader.columnNames(), types: reader.columnTypes().map((t) => t.toString())});
}

async function main() {
  const cases = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
  const instance = await duckdb.DuckDBInstance.create(':memory:');
  const connection = await instance.connect();
  let failures = 0;
  for (const c of cases) {
    try {
      const original = await connection.runAndReadAll(c.query);
      const preflight = await connection.runAndReadAll(c.preflight);
      const rows = preflight.getRows().length;
      if (rows !== 0 || shape(original) !== shape(preflight)) {
        failures++;
        console.log(`FAIL ${JSON.stringify(c.preflight)}\n  rows: ${rows}\n  want ${shape(original)}\n  got  ${shape(preflight)}`);
      }
    } catch (e) {
      failures++;
      console.log(`FAIL ${JSON.stringify(c.preflight)}\n  error: ${e.message.split('\n')[0]}`);
    }
  }
  console.log(`${cases.length - failures} of ${cases.length} preflight texts describe their query`);
  return failures === 0 ? 0 : 1;
}

main().then((code) => process.exit(code), (e) => {
  console.error(`check failed to run: ${e.stack || e}`);
  process.exit(2);
});
