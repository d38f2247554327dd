import { defineConfig } from 'vitest/config';

// The browser tests drive Debian's chromium against the built page in dist/.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/browser/**/*.test.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    teardownTimeout: 10_000,
    fileParallelism: true,
    maxWorkers: 4,
    minWorkers: 1,
  },
});
