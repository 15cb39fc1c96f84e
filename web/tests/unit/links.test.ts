// Link vetting: the case tables of the three checks, SHA-256 against Node's own and the published
// vectors, the host list lookup over a fixture made with sha256sum, and what openLink shows.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { checkExternalLink, type LinkCheck } from '../../src/lib/links/checkExternalLink';
import { hrefFromText, safeLinkHref } from '../../src/lib/links/safeLinkHref';
import { sha256Hex } from '../../src/lib/links/sha256';
import { installFakeShell } from './fakeShell';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

describe('safeLinkHref', () => {
  const unchanged = [
    'https://example.org/a?b=c#d',
    'http://example.org',
    'mailto:someone@example.org',
    'file:///home/me/notes.txt',
    '\\\\server\\share\\file.txt',
    '\\\\server\\share',
    '/relative/path',
    '#fragment',
    'HTTPS://EXAMPLE.ORG/',
  ];
  it.each(unchanged)('keeps %j', (text) => expect(safeLinkHref(text)).toBe(text));

  const cases: [string, unknown, string | null][] = [
    ['surrounding blanks trimmed', '  https://example.org  ', 'https://example.org'],
    ['bare domain with a path', 'example.org/page?q=1', 'https://example.org/page?q=1'],
    ['bare domain with digits and dashes', '3d-shop.example.com', 'https://3d-shop.example.com'],
    ['javascript', 'javascript:alert(1)', null],
    ['javascript after blanks', '   javascript:alert(1)', null],
    ['javascript split by a line break', 'java\nscript:alert(1)', null],
    ['javascript split by a blank and a tab', 'java \tscript:alert(1)', null],
    ['javascript in mixed case', 'JaVaScRiPt:alert(1)', null],
    ['data', 'data:text/html,<b>x</b>', null],
    ['vbscript', 'vbscript:msgbox', null],
    ['blob', 'blob:https://example.org/uuid', null],
    ['file:// alone', 'file://', null],
    ['file: with one slash', 'file:/etc/passwd', null],
    ['file: with a line break', 'file:///home/a\nb', null],
    ['two backslashes alone', '\\\\', null],
    ['two backslashes and a server only', '\\\\server', null],
    ['three backslashes', '\\\\\\server\\share', null],
    ['network path with a control character', '\\\\server\\sh\u0001are', null],
    ['C1 control character', 'https://example.org/\u0085', null],
    ['DEL', 'https://exa\u007fmple.org', null],
    ['a sentence', 'Just a sentence.', null],
    ['begins with a dot', '.example.org', null],
    ['empty', '', null],
    ['blank', '   \n ', null],
    ['ftp', 'ftp://example.org', null],
    ['gopher', 'gopher://example.org', null],
    ['no dot', 'localhost', null],
    ['underscore in the host', 'exa_mple.org', null],
    ['host without a dot before the path', 'example/a.b', null],
    ['not a string', 42, null],
    ['null', null, null],
  ];
  it.each(cases)('%s', (_, text, expected) => expect(safeLinkHref(text)).toBe(expected));
});

describe('hrefFromText', () => {
  const cases: [string, string | null][] = [
    ['https://example.org/a).', 'https://example.org/a'],
    ['www.example.org,', 'https://www.example.org'],
    ['WWW.example.org', 'https://WWW.example.org'],
    ['example.org/path?x=1#y', 'https://example.org/path?x=1#y'],
    ['mailto:me@example.org', 'mailto:me@example.org'],
    ['Mailto:me@example.org', 'Mailto:me@example.org'],
    ['see example.org', null],
    ['example.c', null],
    ['1.5', null],
    ['"https://example.org"\u00bb\u2026', null],
    ['https://example.org"\u00bb\u2026', 'https://example.org'],
    ["example.org'>]}", 'https://example.org'],
    ['...', null],
    ['javascript:alert(1)', null],
    ['www.', null],
    ['ftp://example.org', null],
  ];
  it.each(cases)('%j', (text, expected) => expect(hrefFromText(text)).toBe(expected));
});

describe('checkExternalLink', () => {
  const blocked = (host: string) => host === 'blocked.test' || host.endsWith('.blocked.test');
  const cases: [string, unknown, LinkCheck][] = [
    ['a web link', 'https://example.org/x', { ok: true, href: 'https://example.org/x' }],
    ['a bare domain', 'example.org', { ok: true, href: 'https://example.org' }],
    ['mail', 'mailto:a@example.org', { ok: true, href: 'mailto:a@example.org' }],
    ['a file', 'file:///home/me/a.txt', { ok: true, href: 'file:///home/me/a.txt' }],
    ['a network path', '\\\\srv\\share\\a.pdf', { ok: true, href: '\\\\srv\\share\\a.pdf' }],
    ['not a string', undefined, { ok: false, reason: 'unsafe_scheme' }],
    ['leading dash', '  -https://example.org', { ok: false, reason: 'unsafe_scheme' }],
    ['javascript', 'javascript:alert(1)', { ok: false, reason: 'unsafe_scheme' }],
    ['relative path', '/relative/path', { ok: false, reason: 'not_openable' }],
    ['fragment', '#fragment', { ok: false, reason: 'not_openable' }],
    ['an EXE file', 'file:///C:/Downloads/setup.EXE', { ok: false, reason: 'exec_extension' }],
    ['an exe behind a query', 'FILE:///tmp/run.exe?x=1', { ok: false, reason: 'exec_extension' }],
    ['an exe on a share', '\\\\srv\\share\\tool.msi', { ok: false, reason: 'exec_extension' }],
    ['a dotfile is no extension', 'file:///home/me/.bat', { ok: true, href: 'file:///home/me/.bat' }],
    [
      'an https exe is the native side\u2019s',
      'https://example.org/setup.exe',
      { ok: true, href: 'https://example.org/setup.exe' },
    ],
    ['user info', 'https://user@example.org/', { ok: false, reason: 'userinfo' }],
    ['user and password', 'https://u:p@example.org/', { ok: false, reason: 'userinfo' }],
    ['punycode label', 'https://xn--pple-43d.com/', { ok: false, reason: 'homograph' }],
    ['international name', 'https://b\u00fccher.example/', { ok: false, reason: 'homograph' }],
    ['six labels', 'https://a.b.c.d.e.org/', { ok: false, reason: 'suspicious_host' }],
    ['five labels pass', 'https://a.b.c.d.org/', { ok: true, href: 'https://a.b.c.d.org/' }],
    ['zip', 'https://invoice.zip/', { ok: false, reason: 'suspicious_host' }],
    ['mov', 'http://clip.MOV/', { ok: false, reason: 'suspicious_host' }],
    ['unparsable', 'https://exa mple.org', { ok: false, reason: 'suspicious_host' }],
    ['bad port', 'https://example.org:99999/', { ok: false, reason: 'suspicious_host' }],
    ['blocked host', 'https://blocked.test/', { ok: false, reason: 'blocklist' }],
    ['blocked parent', 'https://deep.sub.blocked.test/x', { ok: false, reason: 'blocklist' }],
  ];
  it.each(cases)('%s', (_, text, expected) => expect(checkExternalLink(text, blocked)).toEqual(expected));
});

describe('sha256Hex', () => {
  it('matches the published vectors', () => {
    expect(sha256Hex('')).toBe('e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855');
    expect(sha256Hex('abc')).toBe('ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
    expect(sha256Hex('abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq')).toBe(
      '248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1',
    );
    expect(sha256Hex('a'.repeat(1000000))).toBe('cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0');
  });

  it('equals Node\u2019s SHA-256 on 10,000 random texts, astral characters and NUL included', () => {
    let seed = 0x9e3779b9;
    const next = () => (seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0) / 2 ** 32;
    const pools = [
      () => String.fromCharCode(Math.floor(next() * 128)),
      () => String.fromCharCode(0),
      () => String.fromCodePoint(0x80 + Math.floor(next() * 0x780)),
      () => String.fromCodePoint(0x800 + Math.floor(next() * 0xd000)),
      () => String.fromCodePoint(0x10000 + Math.floor(next() * 0xfffff)),
    ];
    for (let i = 0; i < 10000; i++) {
      // Lengths around the 55/56/64-byte padding edges come up often.
      const length = Math.floor(next() * 140);
      let text = '';
      for (let j = 0; j < length; j++) text += pools[Math.floor(next() * pools.length)]!();
      expect(sha256Hex(text)).toBe(createHash('sha256').update(text, 'utf8').digest('hex'));
    }
  });
});

describe('isBlockedHost', () => {
  // The fixture list is made by the outside tools, as the native build's generator is judged.
  const names = ['blocked.test', 'evil.example', 'phish.co.example'];
  const fixture = execFileSync(
    'bash',
    ['-c', 'for n in "$@"; do printf %s "$n" | sha256sum | cut -c1-12; done | sort', 'fixture', ...names],
    { encoding: 'latin1' },
  );

  it('reads a list made with sha256sum, cut and sort', async () => {
    const { isBlockedHost, hostSuffixes } = await import('../../src/lib/links/hostBlocklist');
    expect(fixture.length).toBe(13 * names.length);
    const cases: [string, boolean][] = [
      ['blocked.test', true],
      ['BLOCKED.TEST', true],
      ['blocked.test.', true],
      ['a.b.blocked.test', true],
      ['notblocked.test', false],
      ['phish.co.example', true],
      ['co.example', false],
      ['x.phish.co.example', true],
      ['test', false],
      ['example', false],
      ['[::1]', false],
      ['good.example', false],
    ];
    for (const [host, expected] of cases) expect(isBlockedHost(host, fixture), host).toBe(expected);
    expect(hostSuffixes('A.b.C.d.')).toEqual(['a.b.c.d', 'b.c.d', 'c.d']);
    expect(hostSuffixes('localhost')).toEqual([]);
  });

  it('an empty list disables only the host test, with exactly one warning', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { isBlockedHost, EMPTY_LIST_WARNING } = await import('../../src/lib/links/hostBlocklist');
    expect(isBlockedHost('blocked.test', '')).toBe(false);
    expect(isBlockedHost('evil.example', '')).toBe(false);
    expect(warn.mock.calls).toEqual([[EMPTY_LIST_WARNING]]);
    expect(checkExternalLink('https://x.zip/', (h) => isBlockedHost(h, ''))).toEqual({
      ok: false,
      reason: 'suspicious_host',
    });
  });

  it('the built-in list blocks the stand-in names and their sub-domains', async () => {
    const { isBlockedHost } = await import('../../src/lib/links/hostBlocklist');
    expect(isBlockedHost('blocked.test')).toBe(true);
    expect(isBlockedHost('www.known-bad.test')).toBe(true);
    expect(isBlockedHost('example.org')).toBe(false);
  });
});

describe('openLink', () => {
  it('shows the reason and sends nothing for a refused link', async () => {
    const shell = installFakeShell({ open_external_link: () => null });
    const { openLink, REFUSAL_TEXTS } = await import('../../src/lib/links/openLink');
    const { notices } = await import('../../src/lib/status/notices.svelte');
    const refused: [string, keyof typeof REFUSAL_TEXTS][] = [
      ['javascript:alert(1)', 'unsafe_scheme'],
      ['#top', 'not_openable'],
      ['file:///tmp/x.bat', 'exec_extension'],
      ['https://xn--e1afmkfd.example/', 'homograph'],
      ['https://me@example.org', 'userinfo'],
      ['https://a.b.c.d.e.f/', 'suspicious_host'],
      ['https://blocked.test/', 'blocklist'],
    ];
    for (const [link, reason] of refused) {
      expect(await openLink(link)).toEqual({ outcome: 'blocked', reason });
      expect(notices.items.at(-1)?.text).toBe(REFUSAL_TEXTS[reason]);
    }
    expect(shell.calls).toEqual([]);
  });

  it('sends an accepted link and shows nothing; any failure shows one fixed text', async () => {
    let answer: () => unknown = () => null;
    const shell = installFakeShell({ open_external_link: () => answer() });
    const { openLink, OPEN_FAILED_TEXT } = await import('../../src/lib/links/openLink');
    const { notices } = await import('../../src/lib/status/notices.svelte');
    expect(await openLink('example.org/a')).toEqual({ outcome: 'opened', href: 'https://example.org/a' });
    expect(shell.callsOf('open_external_link')).toEqual([{ href: 'https://example.org/a' }]);
    expect(notices.items).toEqual([]);
    for (const failure of ['open_failed', 'blocklist', { step: 'x' }]) {
      answer = () => Promise.reject(failure);
      expect((await openLink('https://example.org/')).outcome).toBe('open_failed');
    }
    expect(notices.items.map((n) => [n.text, n.count])).toEqual([[OPEN_FAILED_TEXT, 3]]);
  });

  it('the open modifier is Command on Apple platforms and Ctrl elsewhere', async () => {
    const { isOpenModifier } = await import('../../src/lib/links/openLink');
    vi.stubGlobal('navigator', { platform: 'MacIntel', userAgent: '' });
    expect(isOpenModifier({ metaKey: true, ctrlKey: false })).toBe(true);
    expect(isOpenModifier({ metaKey: false, ctrlKey: true })).toBe(false);
    vi.stubGlobal('navigator', { platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (X11; Linux x86_64)' });
    expect(isOpenModifier({ metaKey: false, ctrlKey: true })).toBe(true);
    expect(isOpenModifier({ metaKey: true, ctrlKey: false })).toBe(false);
  });
});
