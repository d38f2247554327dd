export function Avatar({ active, large = false }: { active: boolean; large?: boolean }) {
  const classes = ['avatar', large ? 'large' : '', active ? 'active' : 'inactive'].filter(Boolean).join(' ');
  return (
    <span className={classes}>
      <img src="./art/avatar.webp" width={256} height={256} alt="" draggable={false} />
      <span className={active ? 'status-dot online' : 'status-dot unknown'} aria-hidden="true" />
    </span>
  );
}
