import { defineConfig } from 'vitest/config';
import vue from '@vitejs/plugin-vue';

// The build is embedded in the executable and served from the page's own
// origin, so every asset is addressed from the root.
export default defineConfig({
  plugins: [vue()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1024,
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.ts'],
  },
});
