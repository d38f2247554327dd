import { useState, type ImgHTMLAttributes } from 'react';
import type { NewsView } from '../bridge/types';
import { fallbackArt } from './newsData';

interface NewsImageProps extends Omit<ImgHTMLAttributes<HTMLImageElement>, 'src'> {
  item: NewsView;
}

export function NewsImage({ item, alt = '', ...rest }: NewsImageProps) {
  const [failed, setFailed] = useState<string | null>(null);
  const wanted = item.image;
  const src = wanted && wanted !== failed ? wanted : fallbackArt(item.id);
  return (
    <img
      {...rest}
      src={src}
      alt={alt}
      decoding="async"
      draggable={false}
      onError={() => {
        if (wanted && src === wanted) setFailed(wanted);
      }}
    />
  );
}
