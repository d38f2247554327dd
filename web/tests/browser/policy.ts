import { createHash } from 'node:crypto';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

// The policy the shell sends with the page. The operators' file host is a build setting of the shell.
export const FILE_HOST_ORIGIN = 'https://files.tamberol.localhost';

const DIRECTIVES: Record<string, string> = {
  'base-uri': "'self'",
  'connect-src': 'ipc: http://ipc.localhost',
  'default-src': "'self'",
  'font-src': "'self'",
  'form-action': "'none'",
  'frame-src': "'none'",
  'img-src': `'self' data: ${FILE_HOST_ORIGIN}`,
  'media-src': "'self'",
  'object-src': "'none'",
  'script-src': "'self'",
  'style-src': "'self'",
};

export function scriptHashes(dist: string): string[] {
  const assets = join(dist, 'assets');
  return readdirSync(assets)
    .filter((name) => name.endsWith('.js'))
    .sort((a, b) => (a.startsWith('mock-backend') ? -1 : b.startsWith('mock-backend') ? 1 : a.localeCompare(b)))
    .map((name) => `'sha256-${createHash('sha256').update(readFileSync(join(assets, name))).digest('base64')}'`);
}

export function policyHeader(hashes: string[]): string {
  return Object.entries(DIRECTIVES)
    .map(([name, sources]) => `${name} ${name === 'script-src' ? [sources, ...hashes].join(' ') : sources}`)
    .join('; ');
}
