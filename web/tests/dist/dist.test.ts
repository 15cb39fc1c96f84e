// The built page: the head in its order with the exact policy, one module script and one style
// sheet with crossorigin, nothing inline, the nine fonts as files, and the host list in the script
// byte-equal (cmp) to the file the native side embeds.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const webDir = resolve(import.meta.dirname, '../..');
const dist = process.env.QS_WEB_DIST ?? join(webDir, 'dist');
const hostsFile = process.env.QS_HOSTS_FILE;
const html = readFileSync(join(dist, 'index.html'), 'utf8');
const assets = readdirSync(join(dist, 'assets'));

const POLICY = [
  "default-src 'self'",
  "img-src 'self' quillstow: data: blob:",
  "style-src 'self' 'unsafe-inline'",
  "font-src 'self'",
  "script-src 'self'",
  "connect-src 'self'",
  "object-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
  "frame-ancestors 'none'",
].join('; ');

const FONT_FILES = [
  'InterVariable',
  'Literata',
  'JetBrainsMono-Regular',
  'SourceSans3VF',
  'PublicSans-VF',
  'SourceSerif4VF',
  'Lora',
  'IBMPlexMono-Regular',
  'FiraCode-VF',
];

function headElements(): string[] {
  const head = /<head>([\s\S]*)<\/head>/.exec(html)?.[1] ?? '';
  return [...head.matchAll(/<(meta|title|script|link)\b[^>]*>/g)].map((m) => m[0]);
}

describe('the built page', () => {
  it('has the head in order: policy first, then the viewport, the title, one script and one sheet', () => {
    const elements = headElements().filter((e) => !/charset/i.test(e));
    expect(elements).toHaveLength(5);
    expect(elements[0]).toBe(`<meta http-equiv="Content-Security-Policy" content="${POLICY}" />`);
    expect(elements[1]).toBe(
      '<meta name="viewport" content="width=device-width, initial-scale=1.0, viewport-fit=cover" />',
    );
    expect(elements[2]).toBe('<title>');
    expect(/<title>([^<]*)<\/title>/.exec(html)?.[1]).toBe('QuillStow');
    expect(elements[3]).toMatch(
      /^<script type="module" crossorigin src="\/assets\/index-[\w-]{8}\.js"><\/script>$|^<script type="module" crossorigin src="\/assets\/index-[\w-]{8}\.js">$/,
    );
    expect(elements[4]).toMatch(/^<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]{8}\.css">$/);
    expect(html).toMatch(/<html lang="en">/);
    expect(html).toMatch(/<meta charset="UTF-8" \/>/);
    expect(html).toMatch(/<body>\s*<div id="app"><\/div>\s*<\/body>/);
  });

  it('runs no inline script and inlines no asset', () => {
    const scripts = [...html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)];
    expect(scripts).toHaveLength(1);
    expect(scripts[0]![0]).toMatch(/\ssrc="/);
    expect(scripts[0]![1]!.trim()).toBe('');
    expect(html).not.toMatch(/\son[a-z]+=/i);
    const css = readFileSync(
      join(
        dist,
        'assets',
        assets.find((a) => a.endsWith('.css'))!,
      ),
      'utf8',
    );
    expect(css).not.toMatch(/data:/);
    expect(css).not.toMatch(/url\((?!["']?\/assets\/)/);
  });

  it('ships one script, one sheet and the nine fonts under /assets/ with hashed names', () => {
    expect(assets.filter((a) => a.endsWith('.js'))).toHaveLength(1);
    expect(assets.filter((a) => a.endsWith('.css'))).toHaveLength(1);
    const fonts = assets.filter((a) => a.endsWith('.woff2'));
    expect(fonts.map((f) => f.replace(/-[\w-]{8}\.woff2$/, '')).sort()).toEqual([...FONT_FILES].sort());
    expect(assets).toHaveLength(11);
    const css = readFileSync(
      join(
        dist,
        'assets',
        assets.find((a) => a.endsWith('.css'))!,
      ),
      'utf8',
    );
    for (const font of fonts) expect(css).toContain(`url(/assets/${font})`);
  });

  it('carries the host list as one string, byte-equal to the native side\u2019s file', () => {
    expect(hostsFile, 'QS_HOSTS_FILE names the generated hosts.sha256').toBeTruthy();
    const script = readFileSync(
      join(
        dist,
        'assets',
        assets.find((a) => a.endsWith('.js'))!,
      ),
      'latin1',
    );
    // The list is the one string literal made only of 12-hex-digit records.
    const literal = /(["'`])((?:[0-9a-f]{12}\\n)+)\1/.exec(script);
    expect(literal).not.toBeNull();
    const folder = mkdtempSync(join(tmpdir(), 'qs-hosts-'));
    const extracted = join(folder, 'hosts.sha256');
    writeFileSync(extracted, literal![2]!.replaceAll('\\n', '\n'), 'latin1');
    expect(() => execFileSync('cmp', [extracted, hostsFile!])).not.toThrow();
  });

  it('lets only the wrapper module touch the bridge\u2019s invoke', () => {
    const hits = execFileSync('git', ['grep', '--untracked', '-l', '__quillstow.invoke', '--', '.'], {
      cwd: webDir,
      encoding: 'utf8',
    })
      .trim()
      .split('\n')
      .filter((f) => !f.startsWith('tests/'));
    expect(hits).toEqual(['src/lib/ipc/invoke.ts']);
  });
});
