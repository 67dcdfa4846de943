// Evaluates rewritten ODBC scalar-function calls in a real DuckDB and compares
// each value with the one the ODBC function means.
//
// Usage: node check.js cases.json
// cases.json: [{"call": "...", "sql": "...", "mode": "text"|"number"|"pred", "expected": "..."}]
//   text:   CAST((sql) AS VARCHAR) must equal expected
//   number: CAST((sql) AS DOUBLE) must be within 1e-9 (relative) of Number(expected)
//   pred:   expected is a boolean SQL expression over v, the value of sql
// Exit status: 0 all passed, 1 some failed, 2 the check could not run.
'use strict';

const fs = require('fs');

let duckdb;
try {
  duckdb = require('@duckdb/node-api');
} catch (e) {
  console.error(`cannot load @duckdb/node-api (${e.message}); run "npm ci" in ${__dirname}`);
  process.exit(2);
}

function queryFor(c) {
  switch (c.mode) {
    case 'text': return `SELECT CAST((${c.sql}) AS VARCHAR) AS v`;
    case 'number': return `SELECT CAST((${c.sql}) AS DOUBLE) AS v`;
    case 'pred': return `SELECT (${c.expected}) AS v FROM (SELECT (${c.sql}) AS v) AS t`;
    default: throw new Error(`unknown mode ${c.mode}`);
  }
}

function verdict(c, value) {
  switch (c.mode) {
    case 'text': return value === c.expected;
    case 'number': {
      const want = Number(c.expected);
      return typeof value === 'number' && Math.abs(value - want) <= 1e-9 * Math.max(1, Math.abs(want));
    }
    case 'pred': return value === true;
    default: return false;
  }
}

async function main() {
  if (process.argv.length < 3) {
    console.error('usage: node check.js cases.json');
    return 2;
  }
  const cases = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
  const instance = await duckdb.DuckDBInstance.create(':memory:');
  const connection = await instance.connect();
  let failures = 0;
  for (const c of cases) {
    let value;
    try {
      const reader = await connection.runAndReadAll(queryFor(c));
      value = reader.getRows()[0][0];
    } catch (e) {
      failures++;
      console.log(`FAIL ${c.call}\n  sql: ${c.sql}\n  error: ${e.message.split('\n')[0]}`);
      continue;
    }
    if (!verdict(c, value)) {
      failures++;
      console.log(`FAIL ${c.call}\n  sql: ${c.sql}\n  got: ${String(value)} (${c.mode}), want: ${c.expected}`);
    }
  }
  console.log(`${cases.length - failures} of ${cases.length} rewrites give the ODBC value`);
  return failures === 0 ? 0 : 1;
}

main().then((code) => process.exit(code), (e) => {
  console.error(`check failed to run: ${e.stack || e}`);
  process.exit(2);
});
