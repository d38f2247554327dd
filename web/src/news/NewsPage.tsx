import { Newspaper } from 'lucide-react';
import { useState } from 'react';
import { selectIsLoading, selectNews, selectSync } from '../bridge/selectors';
import { useSnapshot } from '../bridge/store';
import { StonePanel } from '../ui/components';
import { NewsCard, NewsSkeletons } from './NewsCard';
import { newsTags } from './newsData';

export const ALL_NEWS = 'All news';

export function NewsPage() {
  const news = useSnapshot(selectNews);
  const loading = useSnapshot(selectIsLoading);
  const offline = useSnapshot(selectSync)?.offline === true;
  const [chosen, setChosen] = useState(ALL_NEWS);
  const tags = newsTags(news);
  const filter = chosen === ALL_NEWS || tags.includes(chosen) ? chosen : ALL_NEWS;
  const items = filter === ALL_NEWS ? news : news.filter((item) => item.tag === filter);
  return (
    <StonePanel className="page news-page" labelledBy="news-title">
      <header className="page-heading">
        <p className="eyebrow">
          <Newspaper size={17} aria-hidden="true" /> From the frontlines
        </p>
        <h1 id="news-title">Latest news</h1>
        <p className="muted">The latest from the world of Tamberol.</p>
      </header>
      {tags.length >= 2 && (
        <div className="filter-tabs" role="group" aria-label="News category">
          {[ALL_NEWS, ...tags].map((tag) => (
            <button key={tag} type="button" className="filter-tab" aria-pressed={tag === filter} onClick={() => setChosen(tag)}>
              {tag}
            </button>
          ))}
        </div>
      )}
      <div className="news-grid">
        {items.length > 0 ? (
          items.map((item) => <NewsCard key={item.id} item={item} />)
        ) : loading ? (
          <NewsSkeletons count={4} />
        ) : (
          <div className="empty-state">
            <Newspaper size={30} aria-hidden="true" />
            <p className="empty-title">{offline ? "You're offline" : 'No news yet'}</p>
            <p className="muted">{offline ? 'News will load when you reconnect.' : 'Check back soon.'}</p>
          </div>
        )}
      </div>
    </StonePanel>
  );
}
