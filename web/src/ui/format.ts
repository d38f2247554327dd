const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

export function formatBytes(bytes: number, decimals = 1): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const digits = unit === 0 || value >= 100 ? 0 : decimals;
  return `${value.toFixed(digits)} ${UNITS[unit]}`;
}

export function formatSpeed(bytesPerSecond: number): string {
  return `${formatBytes(bytesPerSecond)}/s`;
}

const two = (n: number) => String(n).padStart(2, '0');

export function formatDuration(seconds: number | null): string {
  if (seconds === null || !Number.isFinite(seconds) || seconds < 0) return '';
  const t = Math.ceil(seconds);
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  const s = t % 60;
  if (h > 0) return `${h}h ${two(m)}m`;
  if (m > 0) return `${m}m ${two(s)}s`;
  return `${s}s`;
}

export function formatPercent(fraction: number | null): string {
  const f = typeof fraction === 'number' && Number.isFinite(fraction) ? Math.min(1, Math.max(0, fraction)) : 0;
  return `${Math.floor(f * 100)}%`;
}

function toTime(value: string | number | null): number | null {
  if (value === null) return null;
  const time = typeof value === 'number' ? value : Date.parse(value);
  return Number.isFinite(time) ? time : null;
}

export function formatDate(value: string | number | null): string {
  const time = toTime(value);
  if (time === null) return '';
  return new Intl.DateTimeFormat(undefined, { year: 'numeric', month: 'short', day: 'numeric' }).format(time);
}

const RELATIVE_UNITS: [Intl.RelativeTimeFormatUnit, number][] = [
  ['year', 31536000],
  ['month', 2592000],
  ['week', 604800],
  ['day', 86400],
  ['hour', 3600],
  ['minute', 60],
];

export function formatRelative(value: string | number | null, now: number = Date.now()): string {
  const time = toTime(value);
  if (time === null) return '';
  const r = Math.round((time - now) / 1000);
  const format = new Intl.RelativeTimeFormat(undefined, { numeric: 'auto' });
  for (const [unit, length] of RELATIVE_UNITS) {
    if (length <= Math.abs(r)) return format.format(Math.trunc(r / length), unit);
  }
  return format.format(0, 'second');
}

const PLATFORMS: Record<string, string> = {
  'windows-x86_64': 'Windows',
  'macos-aarch64': 'macOS (Apple silicon)',
  'macos-x86_64': 'macOS (Intel)',
  'linux-x86_64': 'Linux',
};

export function platformName(key: string): string {
  return Object.prototype.hasOwnProperty.call(PLATFORMS, key) ? PLATFORMS[key] : key;
}

export function formatTimeOfDay(ms: number): string {
  return new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' }).format(ms);
}

export function formatCount(n: number): string {
  return new Intl.NumberFormat(undefined, { useGrouping: true }).format(n);
}
