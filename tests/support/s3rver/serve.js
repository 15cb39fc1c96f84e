// Runs s3rver over HTTPS on 127.0.0.1 for the object-store tests.
// Usage: node --openssl-legacy-provider serve.js CERT KEY DIRECTORY SERVICE_ENDPOINT BUCKET...
// (s3rver makes its listing continuation tokens with DES, which OpenSSL 3 keeps in its legacy
// provider.)
// Prints "port:N" once listening; stops when its standard input closes.
//
// s3rver 3.7 takes any Signature Version 4 request on trust, so every request first passes a
// check of its own here (written from the standard): the access key "S3RVER" with the secret
// "S3RVER"; a request whose Authorization is missing or wrong is answered 403
// SignatureDoesNotMatch and never reaches the store.
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const https = require('https');
const S3rver = require('s3rver');

const SECRETS = { S3RVER: 'S3RVER' };

const hmac = (key, text) => crypto.createHmac('sha256', key).update(text).digest();
const sha256 = (text) => crypto.createHash('sha256').update(text).digest('hex');
const encode = (s) =>
  encodeURIComponent(s).replace(/[!'()*]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());
const decode = (s) => decodeURIComponent(s.replace(/\+/g, '%2B'));

function signatureMatches(req) {
  const m = /^AWS4-HMAC-SHA256 Credential=([^/]+)\/(\d{8})\/([^/]+)\/s3\/aws4_request, SignedHeaders=([a-z0-9;-]+), Signature=([0-9a-f]{64})$/.exec(
    req.headers.authorization || '',
  );
  if (!m) return false;
  const [, keyId, date, region, signed, provided] = m;
  const secret = SECRETS[keyId];
  const amzDate = req.headers['x-amz-date'] || '';
  if (secret === undefined || !amzDate.startsWith(date)) return false;
  const [path, rawQuery = ''] = req.url.split(/\?(.*)/s);
  const query = rawQuery
    .split('&')
    .filter((p) => p.length > 0)
    .map((p) => {
      const [n, v = ''] = p.split(/=(.*)/s);
      return [encode(decode(n)), encode(decode(v))];
    })
    .sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0))
    .map(([n, v]) => `${n}=${v}`)
    .join('&');
  const names = signed.split(';');
  if (names.some((n) => req.headers[n] === undefined)) return false;
  const headers = names.map((n) => `${n}:${String(req.headers[n]).trim().replace(/\s+/g, ' ')}\n`).join('');
  const canonical = [req.method, path, query, headers, signed, req.headers['x-amz-content-sha256']].join('\n');
  const toSign = ['AWS4-HMAC-SHA256', amzDate, `${date}/${region}/s3/aws4_request`, sha256(canonical)].join('\n');
  let key = 'AWS4' + secret;
  for (const part of [date, region, 's3', 'aws4_request']) key = hmac(key, part);
  return hmac(key, toSign).toString('hex') === provided;
}

const [cert, key, directory, serviceEndpoint, ...buckets] = process.argv.slice(2);
const store = new S3rver({
  silent: true,
  directory,
  serviceEndpoint,
  configureBuckets: buckets.map((name) => ({ name })),
});
const handle = store.callback();

// s3rver 3.7 ignores conditional writes; this stand-in keeps `If-None-Match: *` on a PUT as S3
// does: 412 PreconditionFailed when the key holds an object or another conditional PUT of it
// is still being written. Node runs one callback at a time, so the look and the claim are one
// step.
const creating = new Set();
function conditionalPut(req, res) {
  const [path] = req.url.split('?');
  const [, bucket, ...rest] = path.split('/');
  const objectKey = decode(rest.join('/'));
  const id = `${bucket}/${objectKey}`;
  if (creating.has(id) || fs.existsSync(store.store.getResourcePath(bucket, objectKey, 'object')))
    return preconditionFailed(req, res);
  creating.add(id);
  res.on('close', () => creating.delete(id));
  handle(req, res);
}

// With QS_S3_REQUEST_LOG naming a file, every request that arrives is appended to it as one line,
// "METHOD /path?query", before it is judged: what a test or a benchmark counts.
const requestLog = process.env.QS_S3_REQUEST_LOG;
const logRequest = (req) => {
  if (requestLog) fs.appendFileSync(requestLog, `${req.method} ${req.url}\n`);
};
// s3rver 3.7 ignores `If-Match` too; this stand-in keeps it on a PUT or DELETE as S3 does: the
// change is made only while the object's entity tag (the MD5 of its bytes, quoted, for an object
// written whole) is the one named, else answered 412 PreconditionFailed.
function entityTag(req) {
  const [path] = req.url.split('?');
  // Path-style ("/bucket/key"), or virtual-hosted ("bucket." first in Host, "/key").
  let [, bucket, ...rest] = path.split('/');
  if (!buckets.includes(bucket)) {
    rest = path.split('/').slice(1);
    bucket = (req.headers.host || '').split('.')[0];
  }
  try {
    const bytes = fs.readFileSync(store.store.getResourcePath(bucket, decode(rest.join('/')), 'object'));
    return `"${crypto.createHash('md5').update(bytes).digest('hex')}"`;
  } catch {
    return undefined;
  }
}
function ifMatchHolds(req) {
  const tag = entityTag(req);
  return tag !== undefined && req.headers['if-match'].split(',').some((t) => t.trim() === tag || t.trim() === '*');
}
function preconditionFailed(req, res) {
  req.resume();
  req.on('end', () => {
    const body =
      '<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>PreconditionFailed</Code>' +
      '<Message>At least one of the pre-conditions you specified did not hold</Message></Error>';
    res.writeHead(412, { 'Content-Type': 'application/xml', 'Content-Length': Buffer.byteLength(body) });
    res.end(body);
  });
}

const server = https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) }, (req, res) => {
  logRequest(req);
  if (signatureMatches(req)) {
    if (req.method === 'PUT' && req.headers['if-none-match'] === '*') return conditionalPut(req, res);
    if ((req.method === 'PUT' || req.method === 'DELETE') && req.headers['if-match'] !== undefined && !ifMatchHolds(req))
      return preconditionFailed(req, res);
    return handle(req, res);
  }
  req.resume();
  req.on('end', () => {
    const body =
      '<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>SignatureDoesNotMatch</Code>' +
      '<Message>The request signature we calculated does not match the signature you provided.</Message></Error>';
    res.writeHead(403, { 'Content-Type': 'application/xml', 'Content-Length': Buffer.byteLength(body) });
    res.end(req.method === 'HEAD' ? undefined : body);
  });
});
store.configureBuckets().then(() => {
  server.listen(0, '127.0.0.1', () => process.stdout.write(`port:${server.address().port}\n`));
});
process.stdin.on('end', () => server.close(() => process.exit(0)));
process.stdin.resume();
