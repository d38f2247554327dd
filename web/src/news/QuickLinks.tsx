import { ArrowRight, Skull, UsersRound } from 'lucide-react';
import { selectLinks } from '../bridge/selectors';
import { useSnapshot } from '../bridge/store';
import { LinkIcon, openLink } from '../frame/links';
import { StonePanel } from '../ui/components';
import { pickQuickLinks } from './newsData';

export function QuickLinks() {
  const links = pickQuickLinks(useSnapshot(selectLinks));
  if (links.length === 0) return null;
  return (
    <StonePanel className="quick-links" labelledBy="quick-links-title">
      <h2 id="quick-links-title" className="panel-heading">
        <Skull size={15} aria-hidden="true" /> Quick links
      </h2>
      <ul className="quick-link-list">
        {links.map((link) => (
          <li key={link.id}>
            <button type="button" className="quick-link" onClick={() => void openLink(link)}>
              <span className="link-square">
                <LinkIcon id={link.id} size={25} />
              </span>
              <span className="quick-link-text">
                <span className="quick-link-label">{link.label}</span>
                {link.detail && <span className="quick-link-detail">{link.detail}</span>}
              </span>
              <ArrowRight size={15} aria-hidden="true" className="quick-link-arrow" />
            </button>
          </li>
        ))}
      </ul>
    </StonePanel>
  );
}

const TILE_ART = ['community', 'pvp', 'boss'];

export function CommunityPage() {
  const links = useSnapshot(selectLinks);
  return (
    <StonePanel className="page community-page" labelledBy="community-title">
      <div className="community-cover">
        <img src="./art/community.webp" width={760} height={567} alt="Warriors gathered in the castle courtyard" draggable={false} />
        <div className="community-cover-text">
          <p className="eyebrow">
            <UsersRound size={17} aria-hidden="true" /> Stronger together
          </p>
          <h1 id="community-title">Find your people.</h1>
          <p>Forge alliances. Make rivals. Become a legend.</p>
        </div>
      </div>
      <h2 className="community-heading">The fight is better together</h2>
      <p className="muted">
        Meet your next clan, talk tactics, or share the fight that made your name. The Tamberol community is where it all begins.
      </p>
      {links.length > 0 && (
        <div className="community-tiles">
          {links.map((link, i) => (
            <button key={link.id} type="button" className={`community-tile art-${TILE_ART[i % TILE_ART.length]}`} onClick={() => void openLink(link)}>
              <LinkIcon id={link.id} size={24} />
              <span className="tile-text">
                <span className="tile-label">{link.label}</span>
                {link.detail && <span className="tile-detail">{link.detail}</span>}
              </span>
              <ArrowRight size={15} aria-hidden="true" />
            </button>
          ))}
        </div>
      )}
    </StonePanel>
  );
}
