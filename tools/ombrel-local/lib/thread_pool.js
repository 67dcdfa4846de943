'use strict';
// Every call into DuckDB that waits (a query's run, a chunk's fetch, a connection's opening) holds a
// thread of libuv's pool for as long as it runs, and the pool has four threads unless told otherwise:
// four long sorts of clients that have gone would hold every later call, a new client's first, until
// one of them ended. Each thread of the pool that has called into DuckDB keeps some memory of its own
// (some 2-3 MB resident), so the pool is not made larger than a burst of left queries needs while
// they are given up. It is sized here, before its first use (libuv reads the setting once, when it
// starts the pool); a size set from outside stays.
const POOL_THREADS = 32;

if (!process.env.UV_THREADPOOL_SIZE) process.env.UV_THREADPOOL_SIZE = String(POOL_THREADS);

module.exports = { POOL_THREADS };
