import type { LinkView, NewsView } from '../bridge/types';

const FALLBACK_ART = ['pvp', 'boss', 'community', 'hero'];
export const MAX_STORIES = 6;
const STORIES_WITHOUT_FEATURED = 4;
const MAX_QUICK_LINKS = 4;
const STATUS_BAR_LINKS = new Set(['youtube', 'x', 'website']);

// A stable choice per item id, so an item keeps its artwork from one snapshot to the next.
export function fallbackArt(id: string): string {
  let h = 0;
  for (const character of id) h = (Math.imul(h, 31) + character.charCodeAt(0)) | 0;
  return `./art/${FALLBACK_ART[Math.abs(h) % FALLBACK_ART.length]}.webp`;
}

export function featuredStories(news: readonly NewsView[]): NewsView[] {
  const featured = news.filter((item) => item.featured);
  return (featured.length > 0 ? featured : news.slice(0, STORIES_WITHOUT_FEATURED)).slice(0, MAX_STORIES);
}

export function newsTags(news: readonly NewsView[]): string[] {
  const tags: string[] = [];
  for (const item of news) if (item.tag && !tags.includes(item.tag)) tags.push(item.tag);
  return tags;
}

export function pickQuickLinks(links: readonly LinkView[]): LinkView[] {
  const rest = links.filter((link) => !STATUS_BAR_LINKS.has(link.id));
  return (rest.length > 0 ? rest : [...links]).slice(0, MAX_QUICK_LINKS);
}
