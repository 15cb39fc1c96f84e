import { chromium } from 'playwright-core';
import { createServer } from 'node:http';
import { readFileSync, existsSync, statSync } from 'node:fs';
import { join, extname } from 'node:path';
const DIST = process.env.QS_WEB_DIST;
const MIME = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };
function serve() {
  const s = createServer((req, res) => { let f = join(DIST, req.url.split('?')[0]); if (!existsSync(f) || statSync(f).isDirectory()) f = join(DIST, 'index.html');
    res.writeHead(200, { 'Content-Type': MIME[extname(f)] ?? 'application/octet-stream' }); res.end(readFileSync(f)); });
  return new Promise((ok) => s.listen(0, '127.0.0.1', () => ok({ s, origin: `http://127.0.0.1:${s.address().port}` })));
}
const cpu = () => { const fs = require_fs(); return 0; };
function require_fs() {}
import { execSync } from 'node:child_process';
function tree() { // total cpu secs of all chromium + this node
  const out = execSync(`ps -e -o comm=,time= --no-headers`).toString().split('\n').filter(l => /chrom|Thread|headless/.test(l));
  let t = 0; for (const l of out) { const m = /(\d+):(\d+):(\d+)$/.exec(l.trim()); if (m) t += +m[1]*3600 + +m[2]*60 + +m[3]; } return t; }
const mode = process.argv[2]; const N = 10;
const b = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox','--disable-background-networking','--disable-component-update','--disable-sync','--no-first-run','--disable-dev-shm-usage'] });
const t0 = process.cpuUsage(); const w0 = Date.now();
const st = readFileSync('/proc/self/stat','utf8');
let ctx, page;
for (let i = 0; i < N; i++) {
  const { s, origin } = await serve();
  if (mode === 'fresh' || !ctx) { ctx = await b.newContext({ colorScheme: 'dark' }); page = await ctx.newPage(); }
  await page.goto(origin + '/');
  await page.waitForSelector('main.booting', { state: 'detached' }).catch(() => {});
  await page.waitForTimeout(300);
  if (mode === 'fresh') await ctx.close(); else await page.goto('about:blank');
  s.close();
}
console.log(mode, 'wall', (Date.now() - w0) / N, 'ms/iter');
await b.close();
