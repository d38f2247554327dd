import { describe, expect, it } from 'vitest';
import {
  formatBytes,
  formatDuration,
  formatPercent,
  formatRelative,
  formatSpeed,
  platformName,
} from '../../src/ui/format';

describe('display formats', () => {
  it.each([
    [1536, '1.5 KB'],
    [1048576, '1.0 MB'],
    [123456789, '118 MB'],
    [102297, '99.9 KB'],
    [1023, '1023 B'],
    [0, '0 B'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
    [Number.POSITIVE_INFINITY, '0 B'],
    [2048 * 1024 ** 4, '2048 TB'],
  ])('formatBytes(%s) is %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it('formatSpeed appends per second', () => {
    expect(formatSpeed(38 * 1048576)).toBe('38.0 MB/s');
  });

  it.each([
    [3725, '1h 02m'],
    [65, '1m 05s'],
    [0.2, '1s'],
    [59.5, '1m 00s'],
    [3600, '1h 00m'],
    [0, '0s'],
    [null, ''],
    [-1, ''],
    [Number.NaN, ''],
  ])('formatDuration(%s) is %j', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });

  it.each([
    [0.999, '99%'],
    [1.7, '100%'],
    [-0.2, '0%'],
    [Number.NaN, '0%'],
    [null, '0%'],
  ])('formatPercent(%s) is %s', (fraction, text) => {
    expect(formatPercent(fraction)).toBe(text);
  });

  it('formatRelative picks the largest fitting unit and cuts towards zero', () => {
    const now = Date.UTC(2026, 0, 15);
    const rtf = new Intl.RelativeTimeFormat(undefined, { numeric: 'auto' });
    expect(formatRelative(now - 90_000, now)).toBe(rtf.format(-1, 'minute'));
    expect(formatRelative(now + 20_000, now)).toBe(rtf.format(0, 'second'));
    expect(formatRelative(new Date(now - 3 * 86_400_000).toISOString(), now)).toBe(rtf.format(-3, 'day'));
    expect(formatRelative(now - 13 * 86_400_000, now)).toBe(rtf.format(-1, 'week'));
    expect(formatRelative('not a date', now)).toBe('');
    expect(formatRelative(null, now)).toBe('');
  });

  it.each([
    ['windows-x86_64', 'Windows'],
    ['macos-aarch64', 'macOS (Apple silicon)'],
    ['macos-x86_64', 'macOS (Intel)'],
    ['linux-x86_64', 'Linux'],
    ['plan9-mips', 'plan9-mips'],
    ['constructor', 'constructor'],
  ])('platformName(%s) is %s', (key, name) => {
    expect(platformName(key)).toBe(name);
  });
});
