import { defineConfig } from 'vitest/config';
// @ts-expect-error plain JavaScript build helper
import { buildFont, FONT_DIR } from './scripts/font.mjs';

export default defineConfig({
  base: './',
  plugins: [
    { name: 'velkor-font', enforce: 'pre', buildStart: () => buildFont() },
    {
      // One classic script: the page also opens straight from the file system, where
      // module scripts and CORS-mode fetches are refused.
      name: 'velkor-classic-script',
      apply: 'build',
      transformIndexHtml: {
        order: 'post',
        handler: (html) => html.replace(/<script type="module" crossorigin/g, '<script defer').replace(/ crossorigin/g, ''),
      },
    },
  ],
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  resolve: {
    alias: {
      '@fonts': FONT_DIR,
      // the React names some test helpers reach for map onto Preact
      react: 'preact/compat',
      'react-dom': 'preact/compat',
    },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 0,
    target: 'es2020',
    rollupOptions: { output: { format: 'iife', inlineDynamicImports: true } },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test-setup.ts'],
  },
});
