import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { Gallery } from './app/Gallery';
import { runsInShell } from './bridge/driver';
import { LauncherApp } from './frame/LauncherApp';
import './styles/base.css';
import './styles/frame.css';
import './styles/views.css';
import './styles/gallery.css';

const root = document.getElementById('root');
if (root === null) throw new Error('Missing #root element');

// The component gallery is a development view, reachable only outside the shell.
const showGallery = !runsInShell() && new URLSearchParams(window.location.search).get('view') === 'gallery';

createRoot(root).render(<StrictMode>{showGallery ? <Gallery /> : <LauncherApp />}</StrictMode>);
