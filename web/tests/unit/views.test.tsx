import { act, fireEvent, render, screen, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SignInForm } from '../../src/accounts/SignInForm';
import { resetDriverForTests } from '../../src/bridge/driver';
import { applySnapshot, resetStoreForTests } from '../../src/bridge/store';
import type { LauncherSnapshot, NewsView } from '../../src/bridge/types';
import { UiContext } from '../../src/frame/UiContext';
import { NewsPage } from '../../src/news/NewsPage';
import { fallbackArt, featuredStories, pickQuickLinks } from '../../src/news/newsData';
import { GameStatusPanel } from '../../src/play/GameStatusPanel';
import { launcherUpdateText } from '../../src/settings/SettingsPage';
import { fakeDriver, flush } from './fakeDriver';
import { snapshot } from './fixtures';

const ui = { navigate: vi.fn(), openArticle: vi.fn(), openAccounts: vi.fn() };
const withUi = (node: ReactNode) => <UiContext.Provider value={ui}>{node}</UiContext.Provider>;

async function mount(node: ReactNode, s: LauncherSnapshot) {
  const fake = fakeDriver(s);
  resetDriverForTests(fake.driver);
  const view = render(withUi(node));
  await act(flush);
  return { ...fake, view };
}

beforeEach(() => {
  resetStoreForTests();
});
afterEach(() => {
  resetDriverForTests();
  vi.restoreAllMocks();
});

const item = (id: string, tag: string | null, featured = false): NewsView => ({
  id,
  title: `Title ${id}`,
  summary: null,
  body: [],
  url: null,
  image: null,
  tag,
  pinned: false,
  featured,
  publishedAt: null,
});

describe('sign-in form', () => {
  async function form() {
    const fake = await mount(<SignInForm />, snapshot());
    const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
    const submit = async () => {
      await act(async () => {
        fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
        await flush();
      });
    };
    return { ...fake, type, submit };
  }

  it('refuses an empty username without sending anything, and sends a spaces-only password as typed', async () => {
    const { driver, type, submit } = await form();
    type('Username', '   ');
    type('Password', 'secret');
    await submit();
    expect(screen.getByRole('alert').textContent).toBe('Enter your username and password.');
    expect(screen.getByLabelText('Username').getAttribute('aria-invalid')).toBe('true');
    expect(driver.login).not.toHaveBeenCalled();
    driver.login.mockResolvedValue({ id: 'acc-ana', displayName: 'ana', lastUsedAt: 1, expiresAt: null, expired: false });
    type('Username', ' ana ');
    type('Password', '  ');
    await submit();
    expect(driver.login).toHaveBeenCalledWith({ username: 'ana', password: '  ' });
  });

  it('walks the authenticator code step', async () => {
    const { driver, type, submit } = await form();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const otp = (message: string) => ({ kind: 'auth', code: 'otp_required', message });
    driver.login.mockRejectedValueOnce(otp('Enter your authenticator code.'));
    type('Username', 'otp');
    type('Password', 'pw');
    await submit();
    expect(screen.getByLabelText('Authenticator code')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('Enter the code from your authenticator app.')).toBeTruthy();

    driver.login.mockRejectedValueOnce(otp('Enter your authenticator code.'));
    type('Authenticator code', '   ');
    await submit();
    expect(driver.login).toHaveBeenLastCalledWith({ username: 'otp', password: 'pw' });
    expect(screen.getByRole('alert').textContent).toBe('Enter your authenticator code.');

    driver.login.mockRejectedValueOnce(otp('That code is not valid. Try again.'));
    type('Authenticator code', ' 111 ');
    await submit();
    expect(driver.login).toHaveBeenLastCalledWith({ username: 'otp', password: 'pw', otp: '111' });
    expect(screen.getByRole('alert').textContent).toBe('That code is not valid. Try again.');
    expect(screen.getByLabelText('Authenticator code').getAttribute('aria-invalid')).toBe('true');

    driver.login.mockResolvedValueOnce({ id: 'acc-otp', displayName: 'otp', lastUsedAt: 1, expiresAt: null, expired: false });
    type('Authenticator code', '804917');
    await submit();
    expect(screen.queryByLabelText('Authenticator code')).toBeNull();
    expect((screen.getByLabelText('Username') as HTMLInputElement).value).toBe('otp');
    expect((screen.getByLabelText('Password') as HTMLInputElement).value).toBe('');
  });

  it('shows any other failure in the form and keeps the code field as it was', async () => {
    const { driver, type, submit } = await form();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    driver.login.mockRejectedValueOnce({ kind: 'auth', code: 'banned', message: 'This account is banned.' });
    type('Username', 'banned');
    type('Password', 'pw');
    await submit();
    expect(screen.getByRole('alert').textContent).toBe('This account is banned.');
    expect(screen.queryByLabelText('Authenticator code')).toBeNull();
    expect(console.error).toHaveBeenCalledWith('[ui] sign in failed', expect.objectContaining({ code: 'banned' }));
  });
});

describe('news', () => {
  it('offers a tab per tag in order and falls back to all news when the chosen tag goes', async () => {
    const s = snapshot();
    s.config!.news = [item('a', 'Updates'), item('b', 'Community'), item('c', 'Updates'), item('d', 'Events')];
    await mount(<NewsPage />, s);
    const tabs = within(screen.getByRole('group', { name: 'News category' })).getAllByRole('button');
    expect(tabs.map((t) => t.textContent)).toEqual(['All news', 'Updates', 'Community', 'Events']);
    fireEvent.click(screen.getByRole('button', { name: 'Community' }));
    expect(screen.getAllByRole('article')).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Community' }).getAttribute('aria-pressed')).toBe('true');

    const next = snapshot({ rev: 2 });
    next.config!.news = [item('a', 'Updates'), item('d', 'Events')];
    act(() => applySnapshot(next));
    expect(screen.getByRole('button', { name: 'All news' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getAllByRole('article')).toHaveLength(2);

    const single = snapshot({ rev: 3 });
    single.config!.news = [item('a', 'Updates')];
    act(() => applySnapshot(single));
    expect(screen.queryByRole('group', { name: 'News category' })).toBeNull();
  });

  it('picks stories, quick links and fallback artwork by the rules', () => {
    const ten = Array.from({ length: 10 }, (_, i) => item(`n${i}`, null));
    expect(featuredStories(ten).map((n) => n.id)).toEqual(['n0', 'n1', 'n2', 'n3']);
    const eight = Array.from({ length: 8 }, (_, i) => item(`f${i}`, null, true));
    expect(featuredStories(eight)).toHaveLength(6);
    const link = (id: string) => ({ id, label: id, detail: null, url: 'https://example.com/' });
    const all = ['discord', 'forums', 'vote', 'store', 'hiscores', 'youtube', 'x', 'website'].map(link);
    expect(pickQuickLinks(all).map((l) => l.id)).toEqual(['discord', 'forums', 'vote', 'store']);
    expect(pickQuickLinks([link('youtube'), link('x')]).map((l) => l.id)).toEqual(['youtube', 'x']);
    expect(fallbackArt('season-of-blood')).toBe(fallbackArt('season-of-blood'));
    // h = 'a' = 97 → 97 mod 4 = 1; "ab" = 97 × 31 + 98 = 3105 → 1
    expect(fallbackArt('a')).toBe('./art/boss.webp');
    expect(fallbackArt('ab')).toBe('./art/boss.webp');
    expect(fallbackArt('')).toBe('./art/pvp.webp');
  });
});

describe('game status panel', () => {
  it('warns of a disk shortfall in formatted bytes', async () => {
    const s = snapshot();
    s.game = {
      status: 'not_installed',
      installed: null,
      target: { version: '1.4.0', seq: 14, required: false, downloadSize: 1, installSize: 1, notes: '', publishedAt: null },
      resume: null,
      canPlay: false,
    };
    s.disk = { freeBytes: 429_496_730, requiredBytes: 1_073_741_824 };
    await mount(<GameStatusPanel />, s);
    expect(screen.getByText('Free up 614 MB to install.')).toBeTruthy();
  });

  it('lists two running games with a link for the rest', async () => {
    const s = snapshot();
    s.instances = ['a', 'b', 'c'].map((id, i) => ({
      id,
      pid: 100 + i,
      channel: 'live',
      version: '1.4.0',
      accountId: null,
      accountName: null,
      startedAt: 0,
    }));
    await mount(<GameStatusPanel />, s);
    expect(screen.getByText('3 games running')).toBeTruthy();
    expect(screen.getAllByRole('listitem')).toHaveLength(2);
    expect(screen.getByRole('button', { name: '+1 more' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Launch another' })).toBeTruthy();
  });
});

describe('launcher update text', () => {
  const launcher = (update: Partial<LauncherSnapshot['launcher']['update']>) => {
    const s = snapshot();
    return { ...s.launcher, update: { ...s.launcher.update, ...update } };
  };
  it.each([
    [{ status: 'downloading', totalBytes: null }, 'Downloading update...'],
    [{ status: 'downloading', downloadedBytes: 42, totalBytes: 100 }, 'Downloading update 42%...'],
    [{ status: 'available', version: null }, 'Version update is available.'],
    [{ status: 'up_to_date' }, 'Version 1.2.0 is up to date.'],
    [{ status: 'error', error: null }, 'The update failed.'],
    [{ status: 'idle' }, 'Version 1.2.0'],
  ] as const)('%j reads %s', (update, text) => {
    expect(launcherUpdateText(launcher(update)).text).toBe(text);
  });
});

describe('texts from the server', () => {
  it('render as text, never as markup', async () => {
    const { ArticleDialog } = await import('../../src/news/ArticleDialog');
    const hostile = { ...item('x', '<b>tag</b>'), title: '<img src=x onerror="alert(1)">', body: ['<script>alert(2)</script>'] };
    await mount(<ArticleDialog item={hostile} onClose={() => undefined} />, snapshot());
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('<img src=x onerror="alert(1)">');
    expect(screen.getByText('<script>alert(2)</script>')).toBeTruthy();
    expect(document.querySelector('.article img, .article script, .article b')).toBeNull();
  });
});

describe('finish tone', () => {
  it('chimes for each new last install once the player has pressed something', async () => {
    const sound = await import('../../src/ui/sound');
    let tones = 0;
    vi.stubGlobal(
      'AudioContext',
      class {
        state = 'running';
        currentTime = 0;
        destination = {};
        createOscillator() {
          tones += 1;
          return { frequency: { value: 0 }, connect() {}, disconnect() {}, start() {}, stop() {}, onended: null };
        }
        createGain() {
          const ramp = () => undefined;
          return { gain: { setValueAtTime: ramp, linearRampToValueAtTime: ramp, exponentialRampToValueAtTime: ramp }, connect() {}, disconnect() {} };
        }
      },
    );
    sound.unlockSound();
    function Chime() {
      sound.useFinishTone();
      return null;
    }
    const first = snapshot({ rev: 1, lastInstall: { kind: 'install', version: '1.4.0', at: 10 } });
    await mount(<Chime />, first);
    expect(tones).toBe(1);
    act(() => applySnapshot({ ...first, rev: 2, channel: 'beta' }));
    expect(tones).toBe(1);
    act(() => applySnapshot({ ...first, rev: 3, lastInstall: { kind: 'repair', version: '1.4.0', at: 20 } }));
    expect(tones).toBe(2);
    act(() => applySnapshot({ ...first, rev: 4, lastInstall: null }));
    expect(tones).toBe(2);
    sound.resetSoundForTests();
    vi.unstubAllGlobals();
  });
});

describe('main action button', () => {
  it('a pending press holds every main button; a sign-in opens the accounts dialog without a command', async () => {
    const { PlayButton } = await import('../../src/play/PlayButton');
    const { driver } = await mount(
      <>
        <PlayButton />
        <PlayButton className="launch-button" />
      </>,
      snapshot(),
    );
    let finish: () => void = () => undefined;
    driver.launch.mockImplementation(() => new Promise<undefined>((resolve) => (finish = () => resolve(undefined))));
    const [first, second] = screen.getAllByRole('button', { name: 'Play now' });
    await act(async () => {
      fireEvent.click(first);
      await flush();
    });
    for (const button of [first, second]) {
      expect(button.textContent).toBe('Launching...');
      expect((button as HTMLButtonElement).disabled).toBe(true);
      expect(button.querySelector('.spinner')).not.toBeNull();
    }
    await act(async () => {
      finish();
      await flush();
    });
    expect(screen.getAllByRole('button', { name: 'Play now' })).toHaveLength(2);

    const expired = snapshot({ rev: 9 });
    expired.auth.accounts[0].expired = true;
    act(() => applySnapshot(expired));
    fireEvent.click(screen.getAllByRole('button', { name: 'Sign in' })[0]);
    expect(ui.openAccounts).toHaveBeenCalledTimes(1);
    expect(driver.launch).toHaveBeenCalledTimes(1);
  });
});

describe('frame', () => {
  it('says that a launcher update could not start while the launcher tells it, and nothing otherwise', async () => {
    const { Banners } = await import('../../src/frame/Banners');
    const s = snapshot();
    s.launcher.version = '0.2.1';
    s.launcher.update = { ...s.launcher.update, failedVersion: '0.3.0' };
    await mount(<Banners />, s);
    expect(screen.getByRole('status').textContent).toBe(
      'Launcher update The update to 0.3.0 could not start. Tamberol stays on version 0.2.1.',
    );
    const told = snapshot({ rev: 2 });
    act(() => applySnapshot(told));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('makes room for the launcher update banner in the workspace, so the page keeps its columns', async () => {
    const { LauncherApp } = await import('../../src/frame/LauncherApp');
    const s = snapshot();
    s.launcher.update = { ...s.launcher.update, failedVersion: '0.3.0' };
    const fake = fakeDriver(s);
    resetDriverForTests(fake.driver);
    render(<LauncherApp />);
    await act(flush);
    expect(screen.getByRole('main').className).toContain('has-banner');
    act(() => applySnapshot(snapshot({ rev: 2 })));
    expect(screen.getByRole('main').className).not.toContain('has-banner');
  });

  it('the Account page follows whether sign-in is enabled, and social links keep their fixed order', async () => {
    const { LauncherApp } = await import('../../src/frame/LauncherApp');
    const s = snapshot();
    const link = (id: string, label: string) => ({ id, label, detail: null, url: 'https://example.com/' });
    s.config!.links = [link('website', 'Website'), link('x', 'X'), link('discord', 'Discord')];
    const fake = fakeDriver(s);
    resetDriverForTests(fake.driver);
    render(<LauncherApp />);
    await act(flush);
    const nav = () => within(screen.getByRole('complementary', { name: 'Primary navigation' }));
    fireEvent.click(nav().getByRole('button', { name: 'Account' }));
    expect(screen.getByRole('heading', { level: 1, name: 'Account' })).toBeTruthy();
    const footer = within(document.querySelector('footer.status-bar') as HTMLElement);
    expect(footer.getAllByRole('button').map((b) => b.getAttribute('aria-label'))).toEqual(['Discord', 'X', 'Website']);

    const disabled = snapshot({ rev: 2 });
    disabled.config!.authEnabled = false;
    act(() => applySnapshot(disabled));
    expect(nav().queryByRole('button', { name: 'Account' })).toBeNull();
    expect(screen.queryByRole('heading', { level: 1, name: 'Account' })).toBeNull();
    expect(document.querySelector('.main-column.page-home')).not.toBeNull();

    act(() => applySnapshot(snapshot({ rev: 3 })));
    expect(screen.getByRole('heading', { level: 1, name: 'Account' })).toBeTruthy();
  });
});
