// Illustrations for the simulated backend: not product data.
import type { AccountView, LinkView, NewsView } from '../bridge/types';

export const MiB = 1048576;
export const GiB = 1024 * MiB;
export const MINUTE = 60000;
export const HOUR = 60 * MINUTE;
export const DAY = 24 * HOUR;

export const FULL_INSTALL = Math.round(1.42 * GiB);
export const FRESH_DOWNLOAD = 612 * MiB;
export const UPDATE_DOWNLOAD = 184 * MiB;
export const REPAIR_DOWNLOAD = 64 * MiB;
export const LAUNCHER_UPDATE_SIZE = Math.round(9.6 * MiB);
export const SPEED = 38 * MiB;
export const TICK_MS = 100;
export const CHUNKS = 1452;

export const iso = (ms: number) => new Date(ms).toISOString();

export function sampleNews(t0: number): NewsView[] {
  return [
    {
      id: 'season-of-blood',
      title: 'Season of Blood begins',
      summary: 'A new season opens the wild: fresh bounty targets, a reset ladder and new rewards.',
      body: [
        'The Season of Blood is live. Every ladder has been reset and the bounty board has new targets.',
        'Claim your seasonal rewards before the final week, when the board closes for good.',
      ],
      url: 'https://example.com/news/season-of-blood',
      image: './art/hero.webp',
      tag: 'Updates',
      pinned: true,
      featured: true,
      publishedAt: iso(t0 - 2 * HOUR),
    },
    {
      id: 'patch-notes-1-3',
      title: 'Patch notes 1.3',
      summary: 'Combat timing fixes, faster loading screens and a rebalanced bow.',
      body: ['Special attacks now queue reliably after a switch.', 'Loading screens are up to twice as fast.'],
      url: 'https://example.com/news/patch-notes-1-3',
      image: './art/pvp.webp',
      tag: 'Updates',
      pinned: false,
      featured: true,
      publishedAt: iso(t0 - 3 * DAY),
    },
    {
      id: 'boss-rotation',
      title: 'New boss rotation',
      summary: 'Three bosses rotate weekly in the deep wilderness.',
      body: ['Each boss drops its own cosmetic set.', 'Rotations change every Monday at noon.'],
      url: null,
      image: './art/boss.webp',
      tag: 'Updates',
      pinned: false,
      featured: true,
      publishedAt: iso(t0 - 11 * DAY),
    },
    {
      id: 'clan-spotlight',
      title: 'Clan spotlight',
      summary: 'Meet the clan that held the castle for a whole month.',
      body: ['They answered our questions about tactics, recruiting and late nights.'],
      url: 'https://example.com/news/clan-spotlight',
      image: './art/community.webp',
      tag: 'Community',
      pinned: false,
      featured: true,
      publishedAt: iso(t0 - 17 * DAY),
    },
    {
      id: 'weekend-tournament',
      title: 'Weekend tournament',
      summary: 'Sign up for the one-versus-one bracket with prizes for the top eight.',
      body: ['Brackets are drawn on Friday evening.', 'Matches are best of three.'],
      url: null,
      image: null,
      tag: 'Events',
      pinned: false,
      featured: false,
      publishedAt: iso(t0 - 24 * DAY),
    },
    {
      id: 'patch-notes-1-2',
      title: 'Patch notes 1.2',
      summary: null,
      body: [],
      url: 'https://example.com/news/patch-notes-1-2',
      image: null,
      tag: 'Patch notes',
      pinned: false,
      featured: false,
      publishedAt: iso(t0 - 32 * DAY),
    },
  ];
}

export function sampleLinks(): LinkView[] {
  return [
    { id: 'discord', label: 'Discord', detail: 'Join our community', url: 'https://example.com/discord' },
    { id: 'forums', label: 'Forums', detail: 'Discuss & get help', url: 'https://example.com/forums' },
    { id: 'vote', label: 'Vote', detail: 'Support the server', url: 'https://example.com/vote' },
    { id: 'store', label: 'Store', detail: 'Buy ranks & cosmetics', url: 'https://example.com/store' },
    { id: 'hiscores', label: 'Hiscores', detail: 'See who rules the wild', url: 'https://example.com/hiscores' },
    { id: 'youtube', label: 'YouTube', detail: null, url: 'https://example.com/youtube' },
    { id: 'x', label: 'X', detail: null, url: 'https://example.com/x' },
    { id: 'website', label: 'Website', detail: null, url: 'https://example.com/' },
  ];
}

export function sampleAccounts(t0: number): AccountView[] {
  return [
    {
      id: 'acc-verovevode',
      displayName: 'VeroVevOde',
      lastUsedAt: t0 - 5 * MINUTE,
      expiresAt: iso(t0 + 30 * DAY),
      expired: false,
    },
    {
      id: 'acc-rovarora',
      displayName: 'ROVarora',
      lastUsedAt: t0 - 2 * DAY,
      expiresAt: iso(t0 + 12 * DAY),
      expired: false,
    },
    {
      id: 'acc-ashgrove',
      displayName: 'Ashgrove',
      lastUsedAt: t0 - 40 * DAY,
      expiresAt: iso(t0 - 3 * DAY),
      expired: true,
    },
  ];
}

export const SAMPLE_GAME_LOG = [
  '[12:04:11] engine: starting renderer (vulkan)',
  '[12:04:12] net: connected to world 1',
  '[12:04:13] render: swapchain recreated 1920x1080',
  '[12:04:14] render: FATAL: device lost in render thread',
  'Process exited with code 3',
].join('\n');

export const SAMPLE_CHUNK_ERROR_DETAILS = [
  'chunk 4f1c0e9a: expected sha256 9b2d…e41f, got 03aa…7c10',
  'url: https://example.com/chunks/4f/4f1c0e9a.zst',
  'attempts: 3',
].join('\n');
