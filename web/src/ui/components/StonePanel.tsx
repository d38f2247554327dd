import type { HTMLAttributes, ReactNode } from 'react';

type PanelElement = 'section' | 'div' | 'article' | 'aside' | 'header' | 'nav' | 'form';

interface StonePanelProps extends HTMLAttributes<HTMLElement> {
  children?: ReactNode;
  className?: string;
  as?: PanelElement;
  labelledBy?: string;
}

export function StonePanel({ children, className, as: Element = 'section', labelledBy, ...rest }: StonePanelProps) {
  return (
    <Element className={className ? `stone-panel ${className}` : 'stone-panel'} aria-labelledby={labelledBy} {...rest}>
      <span className="panel-frame" aria-hidden="true" />
      {children}
    </Element>
  );
}
