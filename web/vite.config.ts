// Builds the page into dist/ (one module script, one style sheet, the nine fonts, all under
// /assets/ with content-hashed names and nothing inlined) and runs the Vitest suites.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

const webDir = dirname(fileURLToPath(import.meta.url));
const repoDir = resolve(webDir, '..');

// The host blocklist is the very file the native link check embeds. The native build generates it
// and hands its path over in QS_HOSTS_FILE; a standalone `npm run build` generates its own copy
// from the same source list with the same generator.
function hostsFile(): string {
  const given = process.env.QS_HOSTS_FILE;
  if (given) return given;
  const out = join(webDir, 'node_modules', '.cache', 'quillstow', 'hosts.sha256');
  mkdirSync(dirname(out), { recursive: true });
  execFileSync('python3', [
    join(repoDir, 'scripts', 'gen-host-blocklist'),
    join(repoDir, 'data', 'blocked-hosts.txt'),
    out,
  ]);
  return out;
}

// `import HOSTS from 'virtual:hosts-sha256'` gives the list as one string constant.
function hostsSha256(): Plugin {
  const id = 'virtual:hosts-sha256';
  let file = '';
  return {
    name: 'quillstow-hosts-sha256',
    resolveId(source) {
      return source === id ? '\0' + id : null;
    },
    load(loaded) {
      if (loaded !== '\0' + id) return null;
      file ||= hostsFile();
      this.addWatchFile(file);
      return `export default ${JSON.stringify(readFileSync(file, 'latin1'))};`;
    },
  };
}

// The font files keep their families' usual file names, followed by the content hash.
const fontNames: Record<string, string> = {
  'inter-latin-wght-normal': 'InterVariable',
  'literata-latin-wght-normal': 'Literata',
  'jetbrains-mono-latin-400-normal': 'JetBrainsMono-Regular',
  'source-sans-3-latin-wght-normal': 'SourceSans3VF',
  'public-sans-latin-wght-normal': 'PublicSans-VF',
  'source-serif-4-latin-wght-normal': 'SourceSerif4VF',
  'lora-latin-wght-normal': 'Lora',
  'ibm-plex-mono-latin-400-normal': 'IBMPlexMono-Regular',
  'fira-code-latin-wght-normal': 'FiraCode-VF',
};

export default defineConfig({
  plugins: [svelte(), hostsSha256()],
  server: { host: '127.0.0.1', port: 5173, strictPort: true },
  // Syntax folding would evaluate checks on the host list at build time and drop the list itself.
  esbuild: { minifySyntax: false },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    // The page is one module script by design (the asset table serves one page, one script, one
    // style sheet and the fonts from memory, with no network between), so splitting it is not an
    // option; the warning speaks up again if the script grows past 1 MB.
    chunkSizeWarningLimit: 1024,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        assetFileNames: (asset) => {
          const original = (asset.names?.[0] ?? '').replace(/\.woff2$/, '');
          if (asset.names?.[0]?.endsWith('.css')) return 'assets/index-[hash][extname]';
          const font = fontNames[original];
          return font ? `assets/${font}-[hash][extname]` : 'assets/[name]-[hash][extname]';
        },
      },
    },
  },
  resolve: process.env.VITEST ? { conditions: ['browser'] } : {},
  test: {
    include: ['tests/unit/**/*.test.ts', 'tests/dist/**/*.test.ts'],
    environment: 'node',
    restoreMocks: true,
    // A worker runs its files one after another in one module graph (Node and Vitest loaded once
    // a worker, not once a file): a stubbed global goes back after each test, and a file that sets
    // the environment or the timers puts them back itself.
    isolate: false,
    unstubGlobals: true,
    // CI runs these beside the sanitizer builds' tests; a loaded machine must not fail a slow case.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
