import type { Page } from 'playwright-core';

// Runs in the page: every way the frame can hide something of a view. The workspace must not scroll;
// no box that clips (overflow hidden, paint containment) may hold more than it shows, except text
// clamped to a number of lines on purpose and the visually hidden texts for assistive technology;
// nothing may stand above or below the box that clips it (content pushed up out of a box bottom-aligned
// in it counts for no scroll height); and no text may run out of the box that holds it.
export function findLayoutProblems(): string[] {
  const problems: string[] = [];
  const name = (el: Element) => {
    const classes = typeof el.className === 'string' && el.className.trim() !== '' ? `.${el.className.trim().split(/\s+/).join('.')}` : '';
    const text = (el.textContent ?? '').trim().replace(/\s+/g, ' ').slice(0, 40);
    return `${el.tagName.toLowerCase()}${classes}${text ? ` "${text}"` : ''}`;
  };
  const workspace = document.querySelector('.workspace');
  if (!workspace) return ['no workspace'];
  if (workspace.scrollHeight > workspace.clientHeight + 1 || workspace.scrollWidth > workspace.clientWidth + 1) {
    problems.push(`the workspace scrolls: ${workspace.scrollWidth}x${workspace.scrollHeight} in ${workspace.clientWidth}x${workspace.clientHeight}`);
  }
  const root = document.scrollingElement ?? document.documentElement;
  if (root.scrollHeight > root.clientHeight + 1 || root.scrollWidth > root.clientWidth + 1) problems.push('the document scrolls');
  for (const el of document.querySelectorAll<HTMLElement>('.launcher *')) {
    const style = getComputedStyle(el);
    if (style.display === 'none' || style.visibility === 'hidden' || el.getClientRects().length === 0) continue;
    if (style.clip !== 'auto' || el.classList.contains('sr-only')) continue;
    const clamped = style.webkitLineClamp !== 'none' && style.webkitLineClamp !== '';
    const clips = ['hidden', 'clip'].includes(style.overflowX) || ['hidden', 'clip'].includes(style.overflowY);
    if (clips && !clamped && (el.scrollHeight > el.clientHeight + 1 || el.scrollWidth > el.clientWidth + 1)) {
      problems.push(`${name(el)} cuts off ${el.scrollWidth}x${el.scrollHeight} of content to ${el.clientWidth}x${el.clientHeight}`);
    }
    const box = el.getBoundingClientRect();
    for (let up = el.parentElement; up && !up.classList.contains('workspace'); up = up.parentElement) {
      const outer = getComputedStyle(up);
      if (['auto', 'scroll'].includes(outer.overflowY)) break;
      if (!['hidden', 'clip'].includes(outer.overflowY)) continue;
      if (outer.webkitLineClamp !== 'none' && outer.webkitLineClamp !== '') break;
      const clip = up.getBoundingClientRect();
      if (box.top < clip.top - 1 || box.bottom > clip.bottom + 1) {
        problems.push(`${name(el)} stands ${Math.round(Math.max(clip.top - box.top, box.bottom - clip.bottom))}px outside ${name(up)}`);
      }
      break;
    }
    const ownText = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && (n.textContent ?? '').trim() !== '');
    if (ownText && !clips && style.display !== 'inline' && el.scrollWidth > el.clientWidth + 1) {
      problems.push(`${name(el)} runs ${el.scrollWidth - el.clientWidth}px out of its box`);
    }
  }
  return problems;
}

export const layoutProblems = (page: Page) => page.evaluate(findLayoutProblems);

// Runs in the page: the labels that must stay on one line and each one that takes more. Texts of a
// line clamp, paragraphs and notes may wrap; a label, a heading, a link or a figure may not.
export function findWrappedLabels(): string[] {
  const LABELS = [
    'button',
    '.panel-heading',
    '.section-heading h2',
    '.eyebrow',
    '.location',
    '.status-line',
    '.status-item',
    '.fact',
    '.server-line',
    '.brand-tagline',
    '.brand-subtitle',
    '.account-name',
    '.account-line',
    '.instance-heading',
    '.instance-row',
    '.quick-link-label',
    '.job-step',
    '.news-card-meta',
    '.pinned-badge',
    '.play-title',
  ].join(', ');
  const wrapped: string[] = [];
  for (const el of document.querySelectorAll<HTMLElement>(`.launcher :is(${LABELS})`)) {
    if (el.getClientRects().length === 0 || getComputedStyle(el).visibility === 'hidden') continue;
    if (el.matches('.news-card-button, .hero-dot, .quick-link')) continue;
    // A wrap puts a piece of the text wholly below another; pieces on one line overlap in height.
    const pieces: DOMRect[] = [];
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const rect of range.getClientRects()) if (rect.width > 0 && rect.height > 0) pieces.push(rect);
    }
    if (pieces.some((a) => pieces.some((b) => b.top >= a.bottom - 1))) {
      wrapped.push(`${el.tagName.toLowerCase()}.${el.className} "${(el.textContent ?? '').trim()}"`);
    }
  }
  return wrapped;
}

export const wrappedLabels = (page: Page) => page.evaluate(findWrappedLabels);

// Text as wide as WebKit draws it: the desktop web view sets this page's faces about 4% wider than
// Chromium, letter-spaced capitals 4-6px wider a label. Every text gets that much more letter spacing.
export async function widenText(page: Page, share = 0.06): Promise<void> {
  await page.evaluate((extra) => {
    const changes: [HTMLElement, string][] = [];
    for (const el of document.querySelectorAll<HTMLElement>('body *:not([data-widened])')) {
      const own = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent ?? '').join('');
      if (own.trim() === '') continue;
      const style = getComputedStyle(el);
      const spacing = style.letterSpacing === 'normal' ? 0 : parseFloat(style.letterSpacing);
      const size = parseFloat(style.fontSize);
      // About half an em a character: the share of the width, spread over the characters.
      changes.push([el, `${spacing + size * 0.5 * extra}px`]);
    }
    for (const [el, spacing] of changes) {
      el.style.letterSpacing = spacing;
      el.dataset.widened = '';
    }
  }, share);
}

// Runs in the page: text whose line box is not a whole number of pixels, which WebKit and Chromium
// round apart.
export function findFractionalLines(): string[] {
  const found: string[] = [];
  for (const el of document.querySelectorAll<HTMLElement>('.launcher *, .toast-stack *')) {
    const own = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && (n.textContent ?? '').trim() !== '');
    if (!own || el.getClientRects().length === 0) continue;
    const height = getComputedStyle(el).lineHeight;
    if (height === 'normal' || !Number.isInteger(parseFloat(height))) found.push(`${el.tagName.toLowerCase()}.${el.className} ${height}`);
  }
  return [...new Set(found)];
}

export const fractionalLines = (page: Page) => page.evaluate(findFractionalLines);
