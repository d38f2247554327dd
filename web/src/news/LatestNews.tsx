import { ChevronRight, Newspaper } from 'lucide-react';
import { selectIsLoading, selectNews, selectSync } from '../bridge/selectors';
import { useSnapshot } from '../bridge/store';
import { useUi } from '../frame/UiContext';
import { NewsCard, NewsSkeletons } from './NewsCard';

const LATEST = 3;

export function LatestNews() {
  const news = useSnapshot(selectNews);
  const loading = useSnapshot(selectIsLoading);
  const offline = useSnapshot(selectSync)?.offline === true;
  const { navigate } = useUi();
  return (
    <section className="latest-news" aria-labelledby="latest-news-title">
      <div className="section-heading">
        <h2 id="latest-news-title">
          <Newspaper size={17} aria-hidden="true" /> Latest news
        </h2>
        {news.length > LATEST && (
          <button type="button" className="text-link" onClick={() => navigate('news')}>
            View all <ChevronRight size={14} aria-hidden="true" />
          </button>
        )}
      </div>
      <div className="latest-grid">
        {news.length > 0 ? (
          news.slice(0, LATEST).map((item) => <NewsCard key={item.id} item={item} showTag={false} className="overlay-card-style" />)
        ) : loading ? (
          <NewsSkeletons count={3} />
        ) : (
          <p className="empty-note">
            <Newspaper size={26} aria-hidden="true" />
            {offline ? "News can't load while you're offline." : 'No news yet. Check back soon.'}
          </p>
        )}
      </div>
    </section>
  );
}
