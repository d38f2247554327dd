import { CalendarDays } from 'lucide-react';
import type { NewsView } from '../bridge/types';
import { useUi } from '../frame/UiContext';
import { StonePanel } from '../ui/components';
import { formatDate } from '../ui/format';
import { NewsImage } from './NewsImage';

export function NewsCard({ item, showTag = true, className }: { item: NewsView; showTag?: boolean; className?: string }) {
  const { openArticle } = useUi();
  const date = formatDate(item.publishedAt);
  const tag = showTag ? item.tag : null;
  return (
    <StonePanel as="article" className={className ? `news-card ${className}` : 'news-card'}>
      <button type="button" className="news-card-button" aria-label={`Read ${item.title}`} onClick={() => openArticle(item)}>
        <span className="news-card-picture">
          <NewsImage item={item} width={800} height={537} loading="lazy" />
          {item.pinned && <span className="pinned-badge">Pinned</span>}
        </span>
        <span className="news-card-text">
          <span className="news-card-title">{item.title}</span>
          {item.summary && <span className="news-card-summary">{item.summary}</span>}
          {(date !== '' || tag) && (
            <span className="news-card-meta">
              <CalendarDays size={11} aria-hidden="true" />
              {date}
              {tag && <span className="news-card-tag">{tag}</span>}
            </span>
          )}
        </span>
      </button>
    </StonePanel>
  );
}

export function NewsSkeletons({ count = 3 }: { count?: number }) {
  return (
    <>
      {Array.from({ length: count }, (_, i) => (
        <div key={i} className="stone-panel news-card skeleton-card" aria-hidden="true">
          <span className="skeleton skeleton-picture" />
          <span className="skeleton skeleton-line" />
          <span className="skeleton skeleton-line" />
          <span className="skeleton skeleton-line short" />
        </div>
      ))}
    </>
  );
}
