import { render } from 'preact';
import { ConsoleApp } from './ConsoleApp';
import './styles.css';

render(<ConsoleApp />, document.getElementById('root')!);
