const ALT = 'Tamberol, a player-versus-player private server of the game';

export function Logo({ large = false }: { large?: boolean }) {
  return large ? (
    <img className="logo" src="./brand/logo-hero.webp" width={1059} height={557} alt={ALT} draggable={false} />
  ) : (
    <img className="logo" src="./brand/logo.webp" width={560} height={295} alt={ALT} draggable={false} />
  );
}
