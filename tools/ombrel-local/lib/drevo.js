'use strict';
// The data-catalog service (JSON 1.1, target "NVXDrevo.<operation>", signed for "drevo") over the
// query service's catalogs: each `--catalog` whose name holds "/" is one of its catalogs, listed by
// GetCatalogs as "0:<name>". The query service refuses its own listings of such catalogs with
// AccessDeniedException, so that clients fall back to this service.
const crypto = require('crypto');
const { verifyRequest, SignatureError } = require('./signature');

const TARGET_PREFIX = 'NVXDrevo.';
const SIGNING_NAME = 'drevo';

class DrevoError extends Error {
  constructor(status, type, message) {
    super(message);
    this.status = status;
    this.type = type;
  }
}

const notFound = (message) => new DrevoError(400, 'EntityNotFoundException', message);

function isDrevoRequest(method, headers) {
  const target = headers['x-nvz-target'];
  return method === 'POST' && typeof target === 'string' && target.startsWith(TARGET_PREFIX);
}

class DrevoService {
  constructor({ keys, region, catalogs }) {
    this.keys = keys;
    this.region = region;
    this.catalogs = catalogs;  // the query service's Catalogs
  }

  names() { return Object.keys(this.catalogs.extra).filter((n) => n.includes('/')); }

  catalog(id) {
    if (typeof id !== 'string' || !this.names().includes(id)) throw notFound(`Catalog ${id} not found.`);
    return id;
  }

  async schemas(id) {
    return this.catalogs.schemas(this.catalog(id));
  }

  async tables(input, filter) {
    const catalog = this.catalog(input.CatalogId);
    if (!(await this.catalogs.schemas(catalog)).includes(input.DatabaseName)) {
      throw notFound(`Database ${input.DatabaseName} not found.`);
    }
    return (await this.catalogs.tables(catalog, input.DatabaseName, filter)).map((t) => ({
      Name: t.Name, TableType: t.TableType, StorageDescriptor: { Columns: t.Columns }, PartitionKeys: [],
    }));
  }

  async handle(req, res, target, headerPairs, body) {
    const send = (status, value) => {
      const text = JSON.stringify(value);
      res.writeHead(status, { 'content-type': 'application/x-nvz-json-1.1', 'content-length': Buffer.byteLength(text),
        'x-nvzn-requestid': crypto.randomUUID() });
      res.end(text);
    };
    try {
      verifyRequest({ method: req.method, target, headerPairs, body, keys: this.keys, region: this.region,
        service: SIGNING_NAME });
      let input;
      try {
        input = body.length ? JSON.parse(body.toString('utf8')) : {};
      } catch (e) {
        throw new DrevoError(400, 'SerializationException', 'The request body is not valid JSON.');
      }
      const operation = String(req.headers['x-nvz-target']).slice(TARGET_PREFIX.length);
      const page = (items, key) => {
        const [slice, token] = this.catalogs.page(items, input.NextToken);
        return token ? { [key]: slice, NextToken: token } : { [key]: slice };
      };
      const handler = {
        GetCatalogs: async () => page(this.names().map((n) => ({ CatalogId: `0:${n}` })), 'CatalogList'),
        GetDatabases: async () => page((await this.schemas(input.CatalogId)).map((n) => ({ Name: n })), 'DatabaseList'),
        GetTables: async () => {
          let filter = () => true;
          if (typeof input.Expression === 'string' && input.Expression !== '') {
            const re = new RegExp(`^(?:${input.Expression})$`);
            filter = (name) => re.test(name);
          }
          return page(await this.tables(input, filter), 'TableList');
        },
        GetTable: async () => {
          const found = await this.tables(input, (n) => n === input.Name);
          if (found.length === 0) throw notFound(`Table ${input.Name} not found.`);
          return { Table: found[0] };
        },
      }[operation];
      if (!handler) throw new DrevoError(400, 'UnknownOperationException', `Unknown operation ${operation}.`);
      send(200, await handler());
    } catch (e) {
      if (e instanceof SignatureError) send(403, { __type: e.type, message: e.message });
      else if (e.status && e.type) send(e.status, { __type: e.type, message: e.message });
      else send(500, { __type: 'InternalServiceException', message: String(e.message || e) });
    }
  }
}

// Puts the data-catalog service beside the query service: its requests are claimed ahead of the
// query service's, and the query service's listings of its catalogs are refused.
function installDrevo(OmbrelService, ombrel, { keys, region }) {
  const drevo = new DrevoService({ keys, region, catalogs: ombrel.catalogs });
  const claims = OmbrelService.claims;
  OmbrelService.claims = (method, target, headers) => isDrevoRequest(method, headers) || claims(method, target, headers);
  const handle = ombrel.handle.bind(ombrel);
  ombrel.handle = (req, res, target, headerPairs, body) => (isDrevoRequest(req.method, req.headers)
    ? drevo.handle(req, res, target, headerPairs, body) : handle(req, res, target, headerPairs, body));
  const catalogs = ombrel.catalogs;
  const denied = (name) => {
    if (typeof name === 'string' && name.includes('/')) {
      throw new DrevoError(400, 'AccessDeniedException', `Access denied to catalog ${name}.`);
    }
  };
  const listDataCatalogs = catalogs.listDataCatalogs.bind(catalogs);
  catalogs.listDataCatalogs = (input) => {
    // Only the data-catalog service lists its own catalogs.
    const extra = catalogs.extra;
    catalogs.extra = Object.fromEntries(Object.entries(extra).filter(([n]) => !n.includes('/')));
    try {
      return listDataCatalogs(input);
    } finally {
      catalogs.extra = extra;
    }
  };
  for (const name of ['listDatabases', 'listTableMetadata', 'getTableMetadata']) {
    const original = catalogs[name].bind(catalogs);
    catalogs[name] = async (input) => {
      denied(input.CatalogName);
      return original(input);
    };
  }
}

module.exports = { DrevoService, installDrevo, isDrevoRequest };
