import { ChevronRight, Swords } from 'lucide-react';
import { useEffect, useState } from 'react';
import { selectIsLoading, selectNews } from '../bridge/selectors';
import { useSnapshot } from '../bridge/store';
import { useUi } from '../frame/UiContext';
import { PlayButton } from '../play/PlayButton';
import { Logo, MetalButton, Ornament, StonePanel } from '../ui/components';
import { usePreferences } from '../ui/preferences';
import { useWindowActive } from '../ui/useWindowActive';
import { NewsImage } from './NewsImage';
import { featuredStories } from './newsData';

export const STORY_MS = 8000;
export const BRAND_MS = 16000;

export function BrandHero({ headingId }: { headingId?: string }) {
  return (
    <div className="brand-hero">
      <h1 id={headingId} className="brand-heading">
        <Logo large />
      </h1>
      <p className="brand-subtitle">A player-versus-player private server of the game</p>
      <p className="brand-tagline">
        No rules. No mercy. <span className="tagline-warm">Just PVP.</span>
      </p>
      <Ornament />
      <PlayButton className="hero-play" iconSize={18} />
    </div>
  );
}

export function HeroCarousel() {
  const news = useSnapshot(selectNews);
  const loading = useSnapshot(selectIsLoading);
  const { reducedMotion } = usePreferences();
  const { openArticle } = useUi();
  const stories = featuredStories(news);
  const slides = stories.length + 1;
  const [chosen, setChosen] = useState(0);
  const [hovered, setHovered] = useState(false);
  const [focused, setFocused] = useState(false);
  const active = useWindowActive();
  const index = Math.min(chosen, slides - 1);
  // A slide change is the page's only work while it idles, so none is made for a window nobody looks at.
  const paused = hovered || focused || !active;

  useEffect(() => {
    if (slides < 2 || reducedMotion || paused) return;
    const timer = setInterval(
      () => {
        if (document.visibilityState === 'hidden') return;
        setChosen((current) => (Math.min(current, slides - 1) + 1) % slides);
      },
      index === 0 ? BRAND_MS : STORY_MS,
    );
    return () => clearInterval(timer);
  }, [slides, reducedMotion, paused, index]);

  const story = index > 0 ? stories[index - 1] : null;
  return (
    <StonePanel
      className="hero-carousel"
      labelledBy="hero-heading"
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
      onFocus={() => setFocused(true)}
      onBlur={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocused(false);
      }}
    >
      <div className="hero-art" aria-hidden="true">
        <img
          className={index === 0 ? 'hero-picture shown' : 'hero-picture'}
          src="./art/hero.webp"
          width={2560}
          height={1440}
          alt=""
          draggable={false}
        />
        {stories.map((item, i) => (
          <NewsImage key={item.id} item={item} className={index === i + 1 ? 'hero-picture shown' : 'hero-picture'} width={1376} height={768} />
        ))}
        <span className="hero-shade" />
      </div>
      {story ? (
        <div className="hero-text" key={story.id}>
          <p className="eyebrow">
            <Swords size={17} aria-hidden="true" /> {story.tag ?? 'Featured news'}
          </p>
          <h2 id="hero-heading" className="hero-title">
            {story.title}
          </h2>
          {story.summary && <p className="hero-summary">{story.summary}</p>}
          <MetalButton onClick={() => openArticle(story)}>
            Read more <ChevronRight size={15} aria-hidden="true" />
          </MetalButton>
        </div>
      ) : loading ? (
        <h2 id="hero-heading" className="sr-only">
          Tamberol
        </h2>
      ) : (
        <BrandHero headingId="hero-heading" />
      )}
      {stories.length > 0 && (
        <div className="hero-dots" role="group" aria-label="Featured stories">
          {[null, ...stories].map((item, i) => (
            <button
              key={item?.id ?? 'brand'}
              type="button"
              className="hero-dot"
              aria-label={item ? `Show ${item.title}` : 'Show Tamberol'}
              aria-pressed={i === index}
              onClick={() => setChosen(i)}
            />
          ))}
        </div>
      )}
      <Ornament className="hero-ornament" />
    </StonePanel>
  );
}
